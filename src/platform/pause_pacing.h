// How a pause is paced, apart from the system calls that carry it out: the Windows platform passes the
// performance counter, Sleep and a high-resolution waitable timer; the native tests pass a simulated clock.
//
// Every pause starts as a plain Sleep. Where Sleep keeps to about a millisecond (as it does under Wine, or
// on Windows with a raised timer resolution) that is also the cheapest wait there is, and it stays. Where
// Sleep is seen to miss in 4 of its last 16 pauses (the default timer tick of about 15.6 ms wakes a Sleep at
// a tick, up to a tick early or late, and 25 ms become about 31), later pauses wait on the timer instead,
// asked to wake early by the least lateness it has shown. Whatever the means, a pause ends only when the
// counter shows the full length, and every round of waiting blocks in the system: a pause costs no CPU.
#pragma once

#include <atomic>
#include <cstdint>

enum PauseMeans : int {
    PAUSE_BY_SLEEP,         // Sleep, while it keeps to about a millisecond
    PAUSE_BY_TIMER,         // the waitable timer, with its measured lateness allowed for
    PAUSE_BY_RAISED_SLEEP,  // no usable timer: Sleep, after raising the timer resolution
};

struct PauseSystem {
    int64_t frequency;                        // counter units per second
    int64_t (*counter)();
    void (*sleep)(uint32_t ms);
    bool (*timerWait)(int64_t hundredNs);     // a relative wait; false when there is no usable timer
    bool (*raiseTimerResolution)();           // false when it could not be raised
    void (*lowerTimerResolution)();           // undoes one raise that succeeded
};

// Shared by every thread of the process; each field is judged on its own, so a race costs at most one
// pause paced by the other means.
struct PauseState {
    std::atomic<int> means{PAUSE_BY_SLEEP};
    std::atomic<uint32_t> sleepHistory{0};   // the last judged Sleep pauses, newest in bit 0; 1: missed
    std::atomic<int64_t> timerLateness{-1};  // least lateness of a timer wait so far, counter units; -1: none
    std::atomic<bool> resolutionRaised{false};
};

// A Sleep that misses by more than this does not keep to about a millisecond: a timer resolution of 1 ms
// misses by up to 1 ms, the default tick by up to 15.6.
constexpr int64_t SLEEP_MISS_BAR_US = 2000;
// Sleep is given up once this many of its last SLEEP_HISTORY pauses missed. A kept pause does not cancel a
// missed one: a tick that keeps switching between 1 ms and 15.6 ms (as other programs raise and drop the
// timer resolution) still has Sleep given up, while a few late wakes under load do not.
constexpr int SLEEP_HISTORY = 16;
constexpr int MISSED_SLEEPS_TO_GIVE_UP = 4;
constexpr uint32_t SLEEP_HISTORY_MASK = (uint32_t(1) << SLEEP_HISTORY) - 1;

inline int MissedSleeps(uint32_t history) {
    int missed = 0;
    for (; history != 0; history &= history - 1) ++missed;
    return missed;
}

inline int64_t PauseCounterUnits(const PauseSystem& system, uint32_t ms) {
    return (int64_t(ms) * system.frequency + 999) / 1000;
}

inline int64_t PauseHundredNs(const PauseSystem& system, int64_t units) {
    const int64_t whole = units / system.frequency;
    const int64_t rest = units % system.frequency;
    return whole * 10000000 + (rest * 10000000 + system.frequency - 1) / system.frequency;
}

// `firstWake` is where the pause's first Sleep ended, `finish` where the pause ended, both against its end.
inline void JudgeSleep(const PauseSystem& system, PauseState& state, int64_t firstWake, int64_t finish) {
    const int64_t bar = SLEEP_MISS_BAR_US * system.frequency / 1000000;
    const bool missed = firstWake < -bar || finish > bar;
    uint32_t history = state.sleepHistory.load();
    uint32_t next = 0;
    do {
        next = ((history << 1) | (missed ? 1 : 0)) & SLEEP_HISTORY_MASK;
    } while (!state.sleepHistory.compare_exchange_weak(history, next));
    if (missed && MissedSleeps(next) >= MISSED_SLEEPS_TO_GIVE_UP) {
        int expected = PAUSE_BY_SLEEP;
        state.means.compare_exchange_strong(expected, PAUSE_BY_TIMER);
    }
}

inline void NoteTimerLateness(PauseState& state, int64_t lateness) {
    if (lateness < 0) lateness = 0;
    int64_t least = state.timerLateness.load();
    while ((least < 0 || lateness < least) && !state.timerLateness.compare_exchange_weak(least, lateness)) {
    }
}

// Waits on the timer until `end`; false when the timer fails, and then the caller finishes the pause.
inline bool PauseByTimer(const PauseSystem& system, PauseState& state, int64_t end) {
    const int64_t least = state.timerLateness.load();
    int64_t aim = end - (least > 0 ? least : 0);
    bool first = true;
    for (int64_t now = system.counter(); now < end; now = system.counter()) {
        if (aim <= now) aim = end;  // nothing left to allow for
        if (!system.timerWait(PauseHundredNs(system, aim - now))) return false;
        // Only a pause's first wait is judged: a top-up after an early wake is short and says little.
        if (first) NoteTimerLateness(state, system.counter() - aim);
        first = false;
        aim = end;
    }
    return true;
}

inline void PauseBySleep(const PauseSystem& system, int64_t end) {
    for (int64_t now = system.counter(); now < end; now = system.counter()) {
        const int64_t remaining = end - now;
        system.sleep(uint32_t((remaining * 1000 + system.frequency - 1) / system.frequency));
    }
}

inline void Pause(const PauseSystem& system, PauseState& state, uint32_t ms) {
    if (ms == 0) {
        system.sleep(0);
        return;
    }
    const int64_t start = system.counter();
    const int64_t end = start + PauseCounterUnits(system, ms);
    int means = state.means.load();
    if (means == PAUSE_BY_TIMER) {
        if (PauseByTimer(system, state, end)) return;
        // The timer failed: from now on every pause sleeps, at one millisecond of timer resolution.
        if (state.means.exchange(PAUSE_BY_RAISED_SLEEP) != PAUSE_BY_RAISED_SLEEP && system.raiseTimerResolution())
            state.resolutionRaised.store(true);
        means = PAUSE_BY_RAISED_SLEEP;
    }
    if (means != PAUSE_BY_SLEEP) {
        PauseBySleep(system, end);
        return;
    }
    system.sleep(ms);
    const int64_t firstWake = system.counter() - end;
    PauseBySleep(system, end);
    JudgeSleep(system, state, firstWake, system.counter() - end);
}

// Before the process ends: a timer resolution raised for the pauses is handed back, as every raise must be.
// A pause still to come then sleeps at the system's own resolution.
inline void RestoreTimerResolution(const PauseSystem& system, PauseState& state) {
    if (state.resolutionRaised.exchange(false)) system.lowerTimerResolution();
}
