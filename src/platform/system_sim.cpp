/*
 * Runs the portable code on real threads against a clock that tests can speed up and set. Virtual
 * time is the real time since the last configuration multiplied by the scale, and pauses are
 * converted back by the same scale, so both stay in step. Started threads are detached but
 * counted, which lets a test ask them to stop and wait for the count to reach zero. The
 * transmitter-ID lock also records its holder, and counters and flags make thread starts or the
 * lock's creation fail on demand.
 */
#include "platform/platform.h"
#include "platform/system_sim.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The clock's settings, read by every thread; changed only between tests.
std::atomic<int64_t> ClockEpochNs{SteadyClock::now().time_since_epoch().count()};
std::atomic<double> ClockScale{1.0};
std::atomic<uint32_t> ClockStart{0};

// Virtual milliseconds since the clock was configured, not wrapped.
uint64_t VirtualElapsedMs() {
    const int64_t realNs = SteadyClock::now().time_since_epoch().count() - ClockEpochNs.load();
    // A reconfiguration between the two readings can put the epoch ahead of now; a negative double
    // must not reach the unsigned conversion.
    if (realNs <= 0) return 0;
    // At scale 10, 2,500,000 real nanoseconds make 25 virtual milliseconds; fractions are dropped.
    return uint64_t(double(realNs) * ClockScale.load() / 1e6);
}

std::mutex ThreadMutex;
std::condition_variable ThreadEnded;
uint32_t RunningThreads = 0;  // guarded by ThreadMutex
std::atomic<uint32_t> ThreadsStarted{0};
std::atomic<uint32_t> FailingThreadStarts{0};
std::atomic<bool> StopRequested{false};

std::mutex TxidMutex;
// The default id belongs to no thread and stands for a free lock.
std::atomic<std::thread::id> TxidOwner{std::thread::id()};
std::atomic<uint32_t> TxidLocksTaken{0};
std::atomic<bool> TxidCreationFails{false};

}  // namespace

void SimClockConfigure(double scale, uint32_t startTick) {
    ClockScale = scale > 0 ? scale : 1.0;
    ClockStart = startTick;
    ClockEpochNs = SteadyClock::now().time_since_epoch().count();
}

double SimClockScale() { return ClockScale.load(); }

std::chrono::nanoseconds SimRealDuration(uint32_t virtualMs) {
    // Rounded up, so a pause is not cut short: 1 virtual ms at scale 3 becomes 333,334 ns, not
    // 333,333.
    return std::chrono::nanoseconds(int64_t(std::ceil(double(virtualMs) * 1e6 / ClockScale.load())));
}

// The sum wraps at 32 bits: from a start tick of 0xFFFFFFF0 the clock reads 0 after 16 ms.
uint32_t GetTicks() { return ClockStart.load() + uint32_t(VirtualElapsedMs()); }

void SleepMs(uint32_t ms) {
    const uint64_t start = VirtualElapsedMs();
    std::this_thread::sleep_for(SimRealDuration(ms));
    // The virtual clock is rounded down; top up until a caller comparing two readings sees the full pause.
    for (uint64_t now = VirtualElapsedMs(); now - start < ms; now = VirtualElapsedMs())
        std::this_thread::sleep_for(SimRealDuration(uint32_t(ms - (now - start))));
}

// ---- threads --------------------------------------------------------------------------------------------

bool StartThread(ThreadRoutine routine, void* argument) {
    // A failed exchange reloads `failing`, so simultaneous starts use up one failure each and the
    // counter cannot pass below zero.
    for (uint32_t failing = FailingThreadStarts.load(); failing > 0;)
        if (FailingThreadStarts.compare_exchange_weak(failing, failing - 1)) return false;
    {
        std::lock_guard<std::mutex> lock(ThreadMutex);
        // Counted before the thread exists; counted inside it, a stop could see zero while a
        // thread was still about to run.
        ++RunningThreads;
    }
    ThreadsStarted.fetch_add(1);
    std::thread thread([routine, argument] {
        routine(argument);
        std::lock_guard<std::mutex> lock(ThreadMutex);
        --RunningThreads;
        ThreadEnded.notify_all();
    });
    thread.detach();
    return true;
}

bool ThreadsKeepRunning() { return !StopRequested.load(); }

uint32_t SimRunningThreads() {
    std::lock_guard<std::mutex> lock(ThreadMutex);
    return RunningThreads;
}

uint32_t SimThreadsStarted() { return ThreadsStarted.load(); }

void SimFailThreadStarts(uint32_t count) { FailingThreadStarts = count; }

// Stopping is cooperative: a routine has to ask ThreadsKeepRunning and return by itself. The
// time-out is in real milliseconds, whatever the clock's scale.
bool SimStopThreads(uint32_t realTimeoutMs) {
    StopRequested = true;
    bool allEnded;
    {
        std::unique_lock<std::mutex> lock(ThreadMutex);
        // The wait releases ThreadMutex, which ending threads need to count themselves down; with
        // none running it returns at once.
        allEnded = ThreadEnded.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                        [] { return RunningThreads == 0; });
    }
    // Withdrawn again, or threads started later would be told to stop immediately.
    StopRequested = false;
    return allEnded;
}

// ---- transmitter-ID lock --------------------------------------------------------------------------------

bool CreateTxidMutex() { return !TxidCreationFails.load(); }

void LockTxid() {
    TxidMutex.lock();
    TxidOwner = std::this_thread::get_id();
    TxidLocksTaken.fetch_add(1);
}

void UnlockTxid() {
    // Cleared while the lock is still held; after the unlock it could erase the next holder's id.
    TxidOwner = std::thread::id();
    TxidMutex.unlock();
}

bool SimTxidLockHeld() { return TxidOwner.load() == std::this_thread::get_id(); }
bool SimTxidLockHeldByAnyone() { return TxidOwner.load() != std::thread::id(); }
uint32_t SimTxidLocksTaken() { return TxidLocksTaken.load(); }
void SimFailTxidMutexCreation(bool fail) { TxidCreationFails = fail; }
