#include "platform/system.h"
#include "sim/platform/system_sim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The clock's settings, read by every thread; changed only between tests.
std::atomic<double> ClockScale{1.0};
std::atomic<uint32_t> ClockStart{0};

// The virtual clock runs, `scale` times faster than real time, only while every simulated thread waits in
// the simulated platform, and never past the end of a timed wait whose thread has not woken yet. So a
// thread the host keeps from running, whether busy or due to wake, holds the clock: a host stall never
// looks like a slow device. Threads of the test itself take no part. At scale 1 it is plain real time.
struct ClockWait {
    uint64_t id;
    const void* channel;  // what a notification names; null for a plain pause
    bool timed;
    double endMs;  // of a timed wait, on the virtual clock
    bool woken;    // notified: counted as running again before it runs
};

std::mutex ClockMutex;  // guards the four below; taken after any other lock of the simulated platform
double VirtualMs = 0;   // since the clock was configured
int64_t LastRealNs = 0;
uint32_t RunningThreads = 0;  // simulated threads that are not waiting, woken ones included
std::vector<ClockWait> Waits;
uint64_t NextWaitId = 1;
thread_local bool InSimulatedThread = false;

int64_t SteadyNs() { return SteadyClock::now().time_since_epoch().count(); }

// Brings the clock up to now; with ClockMutex held.
void AdvanceClock() {
    const int64_t now = SteadyNs();
    const int64_t realNs = now - LastRealNs;
    LastRealNs = now;
    if (realNs <= 0) return;
    double next = VirtualMs + double(realNs) * ClockScale.load() / 1e6;
    // Real time (the bench) is never held.
    if (ClockScale.load() <= 1.0) {
        VirtualMs = next;
        return;
    }
    if (RunningThreads > 0) return;
    for (const ClockWait& wait : Waits)
        if (wait.timed && !wait.woken && wait.endMs < next) next = std::max(VirtualMs, wait.endMs);
    VirtualMs = next;
}

double VirtualNowMs() {
    std::lock_guard<std::mutex> lock(ClockMutex);
    AdvanceClock();
    return VirtualMs;
}

// Virtual milliseconds since the clock was configured, not wrapped.
uint64_t VirtualElapsedMs() { return uint64_t(VirtualNowMs()); }

// A wait of the calling thread begins; 0 for a thread that takes no part.
uint64_t BeginWait(const void* channel, bool timed, double endMs) {
    if (!InSimulatedThread) return 0;
    std::lock_guard<std::mutex> lock(ClockMutex);
    AdvanceClock();
    --RunningThreads;
    Waits.push_back(ClockWait{NextWaitId, channel, timed, endMs, false});
    return NextWaitId++;
}

void EndWait(uint64_t id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(ClockMutex);
    AdvanceClock();
    auto found = std::find_if(Waits.begin(), Waits.end(), [id](const ClockWait& wait) { return wait.id == id; });
    if (found == Waits.end()) return;
    if (!found->woken) ++RunningThreads;
    Waits.erase(found);
}

std::mutex ThreadMutex;
std::condition_variable ThreadEnded;
uint32_t StartedThreads = 0;  // started and not yet returned; guarded by ThreadMutex
std::atomic<uint32_t> ThreadsStarted{0};
std::atomic<uint32_t> FailingThreadStarts{0};
std::atomic<ThreadRoutine> DivertedStarts{nullptr};
std::atomic<bool> StopRequested{false};
thread_local bool StartsLifelong = false;  // of the starting thread
thread_local bool Lifelong = false;        // of the running thread

// Thrown where a lifelong thread is ended and caught where it began: the product's code, which knows no
// exceptions, only passes it on.
struct LifelongThreadEnd {};

std::mutex TxidMutex;
std::mutex EngineQueueMutex;
std::mutex AttachedDevicesMutex;
std::atomic<std::thread::id> TxidOwner{std::thread::id()};
std::atomic<uint32_t> TxidLocksTaken{0};
std::atomic<bool> TxidCreationFails{false};
std::atomic<SimTxidUnlockObserver> TxidUnlockObserver{nullptr};

std::mutex TraceMutex;
std::vector<SimTraceEvent> TraceEvents;  // guarded by TraceMutex
std::atomic<bool> Tracing{false};

}  // namespace

void SimClockConfigure(double scale, uint32_t startTick) {
    std::lock_guard<std::mutex> lock(ClockMutex);
    ClockScale = scale > 0 ? scale : 1.0;
    ClockStart = startTick;
    VirtualMs = 0;
    LastRealNs = SteadyNs();
}

void SimClockAdmitThread() {
    std::lock_guard<std::mutex> lock(ClockMutex);
    AdvanceClock();
    ++RunningThreads;
}

void SimClockEnterThread() { InSimulatedThread = true; }

void SimClockLeaveThread() {
    InSimulatedThread = false;
    std::lock_guard<std::mutex> lock(ClockMutex);
    AdvanceClock();
    --RunningThreads;
}

void SimClockTakePart() {
    SimClockAdmitThread();
    SimClockEnterThread();
}

void SimClockStandAside() { SimClockLeaveThread(); }

void SimWait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) {
    const uint64_t id = BeginWait(&changed, false, 0);
    changed.wait(lock);
    EndWait(id);
}

void SimWaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t virtualMs) {
    const uint64_t id = BeginWait(&changed, true, VirtualNowMs() + virtualMs);
    changed.wait_for(lock, SimRealDuration(virtualMs));
    EndWait(id);
}

void SimNotify(std::condition_variable& changed) {
    {
        std::lock_guard<std::mutex> lock(ClockMutex);
        AdvanceClock();
        for (ClockWait& wait : Waits) {
            if (wait.channel != &changed || wait.woken) continue;
            wait.woken = true;
            ++RunningThreads;
        }
    }
    changed.notify_all();
}

double SimClockScale() { return ClockScale.load(); }

std::chrono::nanoseconds SimRealDuration(uint32_t virtualMs) {
    return std::chrono::nanoseconds(int64_t(std::ceil(double(virtualMs) * 1e6 / ClockScale.load())));
}

uint32_t GetTicks() { return ClockStart.load() + uint32_t(VirtualElapsedMs()); }

void SleepMs(uint32_t ms) {
    SimEndLifelongThreadIfStopping();
    SimTraceRecord(SIM_TRACE_PAUSE, ms);
    const uint64_t start = VirtualElapsedMs();
    const uint64_t id = BeginWait(nullptr, true, double(start + ms));
    std::this_thread::sleep_for(SimRealDuration(ms));
    // The virtual clock is rounded down, and it may have been held; top up until a caller comparing two
    // readings sees the full pause.
    for (uint64_t now = VirtualElapsedMs(); now - start < ms; now = VirtualElapsedMs())
        std::this_thread::sleep_for(SimRealDuration(uint32_t(ms - (now - start))));
    EndWait(id);
}

// ---- threads --------------------------------------------------------------------------------------------

bool StartThread(ThreadRoutine routine, void* argument) {
    for (uint32_t failing = FailingThreadStarts.load(); failing > 0;)
        if (FailingThreadStarts.compare_exchange_weak(failing, failing - 1)) return false;
    {
        std::lock_guard<std::mutex> lock(ThreadMutex);
        ++StartedThreads;
    }
    ThreadsStarted.fetch_add(1);
    if (ThreadRoutine diverted = DivertedStarts.load()) routine = diverted;
    const bool lifelong = StartsLifelong;
    SimClockAdmitThread();
    std::thread thread([routine, argument, lifelong] {
        SimClockEnterThread();
        Lifelong = lifelong;
        try {
            routine(argument);
        } catch (const LifelongThreadEnd&) {
        }
        SimClockLeaveThread();
        std::lock_guard<std::mutex> lock(ThreadMutex);
        --StartedThreads;
        ThreadEnded.notify_all();
    });
    thread.detach();
    return true;
}

void SimStartLifelongThreads(bool lifelong) { StartsLifelong = lifelong; }

void SimEndLifelongThreadIfStopping() {
    if (Lifelong && StopRequested.load()) throw LifelongThreadEnd();
}

uint32_t SimRunningThreads() {
    std::lock_guard<std::mutex> lock(ThreadMutex);
    return StartedThreads;
}

uint32_t SimThreadsStarted() { return ThreadsStarted.load(); }

void SimDivertThreadStarts(ThreadRoutine routine) { DivertedStarts.store(routine); }

void SimFailThreadStarts(uint32_t count) { FailingThreadStarts = count; }

bool SimStopThreads(uint32_t realTimeoutMs) {
    StopRequested = true;
    bool allEnded;
    {
        std::unique_lock<std::mutex> lock(ThreadMutex);
        allEnded = ThreadEnded.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                        [] { return StartedThreads == 0; });
    }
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
    if (SimTxidUnlockObserver observer = TxidUnlockObserver.load()) observer();
    TxidOwner = std::thread::id();
    TxidMutex.unlock();
}

void LockEngineQueue() { EngineQueueMutex.lock(); }

void UnlockEngineQueue() { EngineQueueMutex.unlock(); }

void LockAttachedDevices() { AttachedDevicesMutex.lock(); }

void UnlockAttachedDevices() { AttachedDevicesMutex.unlock(); }

bool SimTxidLockHeld() { return TxidOwner.load() == std::this_thread::get_id(); }
bool SimTxidLockHeldByAnyone() { return TxidOwner.load() != std::thread::id(); }
uint32_t SimTxidLocksTaken() { return TxidLocksTaken.load(); }
void SimFailTxidMutexCreation(bool fail) { TxidCreationFails = fail; }
void SimSetTxidUnlockObserver(SimTxidUnlockObserver observer) { TxidUnlockObserver = observer; }

// ---- trace ----------------------------------------------------------------------------------------------

void SimTraceStart() {
    std::lock_guard<std::mutex> lock(TraceMutex);
    TraceEvents.clear();
    Tracing = true;
}

void SimTraceStop() { Tracing = false; }

std::vector<SimTraceEvent> SimTrace() {
    std::lock_guard<std::mutex> lock(TraceMutex);
    return TraceEvents;
}

void SimTraceRecord(SimTraceKind kind, uint32_t value, uint32_t detail, const std::u16string& text) {
    if (!Tracing.load()) return;
    std::lock_guard<std::mutex> lock(TraceMutex);
    TraceEvents.push_back(SimTraceEvent{std::this_thread::get_id(), kind, value, detail, text});
}
