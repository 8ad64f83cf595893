#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/pause_pacing.h"

namespace {

// A simulated system: a counter of 10 MHz, as Windows gives it, advanced only by the waits below. A wait
// lasts what it was asked for plus the lateness the case scripts for it (negative: it ends early). With a
// tick, a wait is due its length after the last tick and ends at the first tick from then on, as a
// Windows Sleep does: up to a tick early or late.
constexpr int64_t FREQUENCY = 10000000;

struct SimulatedSystem {
    double tickMs = 0;                  // 0: no tick, a wait can end at any moment
    std::vector<double> sleepLateMs;    // per Sleep, repeated from the start when used up
    std::vector<double> timerLateMs;    // per timer wait, likewise
    bool hasTimer = true;
    double raisedTickMs = 0;            // the tick once the resolution is raised
};

SimulatedSystem System;
int64_t Now = 0;
int Sleeps = 0, TimerWaits = 0, Raises = 0;

int64_t Units(double ms) { return int64_t(std::llround(ms * FREQUENCY / 1000)); }

// The moment a wait of `waitUnits` that starts now ends.
int64_t WaitEnd(int64_t waitUnits, double tickMs, double lateMs) {
    int64_t end = Now + waitUnits;
    if (tickMs > 0) {
        const int64_t tick = Units(tickMs);
        end = (Now / tick * tick + waitUnits + tick - 1) / tick * tick;
    }
    return std::max(Now, end + Units(lateMs));
}

double Scripted(const std::vector<double>& script, int call) {
    return script.empty() ? 0 : script[size_t(call) % script.size()];
}

int64_t Counter() { return Now; }

void SleepFor(uint32_t ms) {
    const double tick = Raises ? System.raisedTickMs : System.tickMs;
    Now = WaitEnd(Units(ms), tick, Scripted(System.sleepLateMs, Sleeps++));
}

bool TimerWait(int64_t hundredNs) {
    if (!System.hasTimer) return false;
    Now = WaitEnd(hundredNs * FREQUENCY / 10000000, 0, Scripted(System.timerLateMs, TimerWaits++));
    return true;
}

void RaiseResolution() { ++Raises; }

const PauseSystem Simulated = {FREQUENCY, Counter, SleepFor, TimerWait, RaiseResolution};

struct Case {
    const char* name;
    SimulatedSystem system;
    PauseMeans settlesOn;
    double worstLateMsOnceSettled;  // the most a pause may then run over
};

// Wine-like Sleep a little late; one that sometimes wakes early or late under load; the default Windows
// tick; a timer that is late by a steady or varying amount, or early; and no timer at all.
const Case Cases[] = {
    {"punctual Sleep", {0, {0.2}, {}, true, 0}, PAUSE_BY_SLEEP, 0.2},
    {"Sleep early and late under load", {0, {0.1, -0.6, 0.3, 4.0, 0.2, -0.05}, {}, true, 0}, PAUSE_BY_SLEEP, 4.0},
    {"default tick, steady timer", {15.625, {0}, {0.4}, true, 0}, PAUSE_BY_TIMER, 0.05},
    {"default tick, varying timer", {15.625, {0}, {0.5, 0.3, 1.2, 0.35}, true, 0}, PAUSE_BY_TIMER, 0.95},
    {"default tick, timer early", {15.625, {0}, {-0.7, 0.2, -0.1}, true, 0}, PAUSE_BY_TIMER, 0.9},
    {"default tick, no timer", {15.625, {0}, {}, false, 1}, PAUSE_BY_RAISED_SLEEP, 1.0},
};

// The pauses of a job and of the monitor, in the order they come.
const uint32_t PauseLengths[] = {500, 500, 20, 25, 25, 25, 20, 25, 25, 10, 20, 25, 25, 25, 25, 25, 20, 10, 500};

// A system that misses with Sleep is to be found out within this many pauses, before a job's loops.
constexpr int PAUSES_TO_SETTLE = 8;

TEST(Pause, NeverShorterThanAskedAndSettlesOnTheMeansThatKeepsTime) {
    for (const Case& c : Cases) {
        System = c.system;
        Now = Units(3.7);  // away from any tick
        Sleeps = TimerWaits = Raises = 0;
        PauseState state;
        double worstSettledLateMs = 0;
        int step = 0;
        for (int round = 0; round < 20; ++round) {
            for (uint32_t ms : PauseLengths) {
                Now += Units(1.37 * (step++ % 13));  // the exchange between two pauses, of varying length
                const int64_t start = Now;
                const int waitsBefore = Sleeps + TimerWaits;
                Pause(Simulated, state, ms);
                const double tookMs = double(Now - start) * 1000 / FREQUENCY;
                ASSERT_GE(Now - start, Units(ms)) << c.name << ": a pause of " << ms << " ms took " << tookMs;
                // Every round of waiting blocks; a handful of them is all a pause may take.
                ASSERT_LE(Sleeps + TimerWaits - waitsBefore, 4) << c.name << ", " << ms << " ms";
                if (step > PAUSES_TO_SETTLE) worstSettledLateMs = std::max(worstSettledLateMs, tookMs - ms);
            }
        }
        EXPECT_EQ(state.means.load(), c.settlesOn) << c.name;
        EXPECT_LE(worstSettledLateMs, c.worstLateMsOnceSettled + 1e-6) << c.name;
        EXPECT_EQ(Raises, c.settlesOn == PAUSE_BY_RAISED_SLEEP ? 1 : 0) << c.name;
        if (c.settlesOn == PAUSE_BY_SLEEP) {
            EXPECT_EQ(TimerWaits, 0) << c.name;
        }
    }
}

TEST(Pause, ZeroGivesUpTheRestOfTheTimeSliceOnly) {
    System = {};
    Now = 0;
    Sleeps = TimerWaits = 0;
    PauseState state;
    Pause(Simulated, state, 0);
    EXPECT_EQ(Sleeps, 1);
    EXPECT_EQ(Now, 0);
}

}  // namespace
