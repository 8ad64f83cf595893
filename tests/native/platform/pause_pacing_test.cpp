#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
    double otherTickMs = 0;             // when set, every other Sleep sees this tick instead
    std::vector<double> sleepLateMs;    // per Sleep, repeated from the start when used up
    std::vector<double> timerLateMs;    // per timer wait, likewise
    bool hasTimer = true;
    double raisedTickMs = 0;            // the tick once the resolution is raised
};

SimulatedSystem System;
int64_t Now = 0;
int Sleeps = 0, TimerWaits = 0, Raises = 0, Lowers = 0;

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
    double tick = System.otherTickMs > 0 && Sleeps % 2 ? System.otherTickMs : System.tickMs;
    if (Raises > Lowers) tick = System.raisedTickMs;
    Now = WaitEnd(Units(ms), tick, Scripted(System.sleepLateMs, Sleeps++));
}

bool TimerWait(int64_t hundredNs) {
    if (!System.hasTimer) return false;
    Now = WaitEnd(hundredNs * FREQUENCY / 10000000, 0, Scripted(System.timerLateMs, TimerWaits++));
    return true;
}

bool RaiseResolution() {
    ++Raises;
    return true;
}

void LowerResolution() { ++Lowers; }

const PauseSystem Simulated = {FREQUENCY, Counter, SleepFor, TimerWait, RaiseResolution, LowerResolution};

struct Case {
    const char* name;
    SimulatedSystem system;
    PauseMeans settlesOn;
    double worstLateMsOnceSettled;  // the most a pause may then run over
};

// Wine-like Sleep a little late; one that sometimes wakes early or late under load; the default Windows
// tick; a timer that is late by a steady or varying amount, or early; and no timer at all.
const Case Cases[] = {
    {"punctual Sleep", {0, 0, {0.2}, {}, true, 0}, PAUSE_BY_SLEEP, 0.2},
    {"Sleep early and late under load", {0, 0, {0.1, -0.6, 0.3, 4.0, 0.2, -0.05, 0.3, 0.1, 0.2, 0.4}, {}, true, 0},
     PAUSE_BY_SLEEP, 4.0},
    {"default tick, steady timer", {15.625, 0, {0}, {0.4}, true, 0}, PAUSE_BY_TIMER, 0.05},
    {"default tick, varying timer", {15.625, 0, {0}, {0.5, 0.3, 1.2, 0.35}, true, 0}, PAUSE_BY_TIMER, 0.95},
    {"default tick, timer early", {15.625, 0, {0}, {-0.7, 0.2, -0.1}, true, 0}, PAUSE_BY_TIMER, 0.9},
    {"default tick, no timer", {15.625, 0, {0}, {}, false, 1}, PAUSE_BY_RAISED_SLEEP, 1.0},
    // Another program raising and dropping the resolution: half the waits keep time, half miss by a tick.
    {"tick switching between 1 ms and 15.6 ms", {15.625, 1, {0}, {0.4}, true, 0}, PAUSE_BY_TIMER, 0.05},
};

// The pauses of a job and of the monitor, in the order they come.
const uint32_t PauseLengths[] = {500, 500, 20, 25, 25, 25, 20, 25, 25, 10, 20, 25, 25, 25, 25, 25, 20, 10, 500};

// A system that misses with Sleep is to be found out within this many pauses, before a job's loops.
constexpr int PAUSES_TO_SETTLE = 8;

TEST(Pause, NeverShorterThanAskedAndSettlesOnTheMeansThatKeepsTime) {
    for (const Case& c : Cases) {
        System = c.system;
        Now = Units(3.7);  // away from any tick
        Sleeps = TimerWaits = Raises = Lowers = 0;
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

// Which pauses of a run miss ('x': its Sleep ends 5 ms late) and which keep time ('.': 0.2 ms late), and
// the pause after which Sleep is given up (0: never). Each pause takes one Sleep, on no tick.
struct MissPattern {
    const char* name;
    const char* pauses;
    int givenUpAfter;
};

const MissPattern MissPatterns[] = {
    {"every pause misses", "xxxxxxxx", 4},
    {"misses and keeps in turn", "x.x.x.x.x.x.", 7},
    {"a kept pause between each pair of misses", "xx.xx.xx.", 5},
    {"three in every sixteen miss, for ever", "xxx............." "xxx............." "xxx.............", 0},
    {"one in six misses under load", "x.....x.....x.....x.....x.....x.....", 0},
    {"four misses within sixteen pauses", "..........x.x.xx", 16},
    {"four misses spread over seventeen pauses", "x..x...........x.x", 0},
    {"a long good run does not pay for later misses", "................................xxxx", 36},
};

TEST(Pause, SleepIsGivenUpOnceFourOfItsLastSixteenPausesMissed) {
    for (const MissPattern& p : MissPatterns) {
        const std::string pauses = p.pauses;
        System = {};
        for (char c : pauses) System.sleepLateMs.push_back(c == 'x' ? 5.0 : 0.2);
        Now = 0;
        Sleeps = TimerWaits = Raises = Lowers = 0;
        PauseState state;
        int givenUpAfter = 0;
        for (size_t i = 0; i < pauses.size(); ++i) {
            Pause(Simulated, state, 25);
            if (givenUpAfter == 0 && state.means.load() != PAUSE_BY_SLEEP) givenUpAfter = int(i + 1);
        }
        EXPECT_EQ(givenUpAfter, p.givenUpAfter) << p.name;
        EXPECT_EQ(Sleeps, givenUpAfter ? givenUpAfter : int(pauses.size())) << p.name << ": Sleeps taken";
    }
}

// The resolution is raised once, for the first pause that needs it, and handed back once before the end;
// a process that never raised it hands nothing back.
TEST(Pause, ARaisedTimerResolutionIsHandedBackOnce) {
    for (const bool hasTimer : {true, false}) {
        System = {15.625, 0, {0}, {0.4}, hasTimer, 1};
        Now = Units(3.7);
        Sleeps = TimerWaits = Raises = Lowers = 0;
        PauseState state;
        for (int i = 0; i < 40; ++i) Pause(Simulated, state, 25);
        EXPECT_EQ(Raises, hasTimer ? 0 : 1) << (hasTimer ? "timer" : "no timer");
        RestoreTimerResolution(Simulated, state);
        RestoreTimerResolution(Simulated, state);
        EXPECT_EQ(Lowers, Raises) << (hasTimer ? "timer" : "no timer");
    }
}

bool RaiseRefused() {
    ++Raises;
    return false;
}

TEST(Pause, AResolutionThatCouldNotBeRaisedIsNotHandedBack) {
    const PauseSystem refusing = {FREQUENCY, Counter, SleepFor, TimerWait, RaiseRefused, LowerResolution};
    System = {15.625, 0, {0}, {}, false, 1};
    Now = Units(3.7);
    Sleeps = TimerWaits = Raises = Lowers = 0;
    PauseState state;
    for (int i = 0; i < 40; ++i) Pause(refusing, state, 25);
    RestoreTimerResolution(refusing, state);
    EXPECT_EQ(Raises, 1);
    EXPECT_EQ(Lowers, 0);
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
