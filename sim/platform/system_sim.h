// Test controls of the simulated clock, threads and transmitter-ID lock (native build only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

// ---- clock ----------------------------------------------------------------------------------------------

// Restarts the virtual millisecond clock at startTick, running `scale` times faster than real time.
// Call it while no simulated thread runs. Scale 1 and start 0 until first configured.
void SimClockConfigure(double scale, uint32_t startTick);
double SimClockScale();
// The real time that `virtualMs` of the virtual clock take, rounded up: every simulated wait uses it.
std::chrono::nanoseconds SimRealDuration(uint32_t virtualMs);

// The clock runs only while every simulated thread (those of StartThread and the headless window's UI
// thread) waits through the functions below or SleepMs, and never past the end of a timed wait whose
// thread has not woken: a thread the host keeps from running holds the clock. The test's own threads
// take no part; at scale 1 (real time) nothing holds the clock. A simulated thread is admitted by its
// starter, then enters and leaves itself.
void SimClockAdmitThread();
void SimClockEnterThread();
void SimClockLeaveThread();
// A test's own thread that measures times on the clock takes part in it from here until it stands aside,
// so that a host that keeps it from running cannot move the clock past what it measures. Meanwhile it must
// not block anywhere but in the simulated platform (a join, a real-time sleep), or the clock stops.
void SimClockTakePart();
void SimClockStandAside();
// Waits on `changed` (with `lock` held) until notified, or at most virtualMs of the virtual clock.
void SimWait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock);
void SimWaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t virtualMs);
// Wakes every waiter on `changed`; each counts as running from now on, before the host lets it run.
void SimNotify(std::condition_variable& changed);

// ---- threads --------------------------------------------------------------------------------------------

uint32_t SimRunningThreads();   // started by StartThread and not yet returned
uint32_t SimThreadsStarted();   // every successful StartThread since the process began
void SimFailThreadStarts(uint32_t count);  // the next `count` StartThread calls fail and start nothing
// While set, StartThread runs `routine` in place of the one asked for, with the same argument, so that a
// test can stand in for the update workers it starts. Null to end.
void SimDivertThreadStarts(ThreadRoutine routine);
// Threads that the calling thread starts while this is set run for the life of the program, as the monitor
// does: the headless window sets it while it handles its initialisation.
void SimStartLifelongThreads(bool lifelong);
// Ends every started thread and waits until all have ended, at most realTimeoutMs of real time: a lifelong
// thread at its next pause or scan of the bus, where it holds nothing, as the end of the process would end
// it; every other thread (an update worker) by running to its end. False when some thread did not end in
// time.
bool SimStopThreads(uint32_t realTimeoutMs = 30000);
// Called by the simulated platform where a lifelong thread holds nothing: ends the calling thread there
// when a stop has been asked for.
void SimEndLifelongThreadIfStopping();

// ---- transmitter-ID lock --------------------------------------------------------------------------------

bool SimTxidLockHeld();           // the calling thread holds the lock now
bool SimTxidLockHeldByAnyone();   // some thread holds the lock now
uint32_t SimTxidLocksTaken();     // LockTxid calls that returned, since the process began
void SimFailTxidMutexCreation(bool fail);  // CreateTxidMutex returns false while set

// ---- trace ----------------------------------------------------------------------------------------------

// What the core asked of the simulated platform, in the order asked, each with the asking thread: the
// pauses with their lengths, the reports written and the reads with their time-outs, the messages sent to
// the main window, the statuses its rows were given, the devices closed, the transmitter IDs stored, the
// message boxes shown and the lines appended to the result record.
enum SimTraceKind {
    SIM_TRACE_PAUSE,    // value: milliseconds
    SIM_TRACE_WRITE,    // value: the request's command code
    SIM_TRACE_READ,     // value: the time-out in milliseconds
    SIM_TRACE_MESSAGE,  // value: the message; detail: its wParam
    SIM_TRACE_STATUS,   // a row's status column was set; text: the new status
    SIM_TRACE_CLOSE,
    SIM_TRACE_STORE_TXID,  // value: the number written to the registry
    SIM_TRACE_BOX,      // value: the SimBoxKind
    SIM_TRACE_RECORD_LINE,  // value: 1 when the line reached the result record, 0 when the append failed
};

struct SimTraceEvent {
    std::thread::id thread;
    SimTraceKind kind;
    uint32_t value;
    uint32_t detail;
    std::u16string text;
};

// Clears the trace and records from now on (until SimTraceStop), on every thread.
void SimTraceStart();
void SimTraceStop();
std::vector<SimTraceEvent> SimTrace();
// Called by the simulated platform itself.
void SimTraceRecord(SimTraceKind kind, uint32_t value, uint32_t detail = 0, const std::u16string& text = u"");

// Called by UnlockTxid just before the lock is let go, on the unlocking thread; null to remove.
typedef void (*SimTxidUnlockObserver)();
void SimSetTxidUnlockObserver(SimTxidUnlockObserver observer);
