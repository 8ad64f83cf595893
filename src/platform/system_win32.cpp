#include <windows.h>

#include "platform/system.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// ---- pauses ---------------------------------------------------------------------------------------------

INIT_ONCE SleepSetup = INIT_ONCE_STATIC_INIT;
DWORD TimerSlot = FLS_OUT_OF_INDEXES;  // each thread's high-resolution timer, closed when the thread ends
LARGE_INTEGER CounterFrequency;
volatile LONG PeriodRaised = 0;

void WINAPI CloseThreadTimer(void* timer) {
    if (timer && timer != INVALID_HANDLE_VALUE) CloseHandle(timer);  // the mark of a failed creation is no handle
}

BOOL CALLBACK SetUpSleeping(INIT_ONCE*, void*, void**) {
    QueryPerformanceFrequency(&CounterFrequency);
    TimerSlot = FlsAlloc(CloseThreadTimer);
    return TRUE;
}

// The calling thread's high-resolution timer, made at its first pause; null where the system has none.
HANDLE ThreadTimer() {
    if (TimerSlot == FLS_OUT_OF_INDEXES) return nullptr;
    HANDLE timer = FlsGetValue(TimerSlot);
    if (timer == INVALID_HANDLE_VALUE) return nullptr;  // tried before on this thread and failed
    if (timer) return timer;
    timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!FlsSetValue(TimerSlot, timer ? timer : INVALID_HANDLE_VALUE)) {
        if (timer) CloseHandle(timer);
        return nullptr;
    }
    return timer;
}

// Without a high-resolution timer, Sleep keeps to the default tick of about 15.6 ms, which would turn the
// 25 ms pause into about 31 ms; one millisecond of timer resolution for the whole process avoids that.
// winmm.dll is not one of the system's known DLLs: bound from the system folder only, like hid.dll, so
// that a planted copy beside the program is never loaded.
void RaiseTimerResolution() {
    if (InterlockedCompareExchange(&PeriodRaised, 1, 0) != 0) return;
    typedef UINT(WINAPI * TimeBeginPeriodFunction)(UINT);
    HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!winmm) return;
    auto timeBeginPeriodFunction =
        reinterpret_cast<TimeBeginPeriodFunction>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    if (timeBeginPeriodFunction) timeBeginPeriodFunction(1);
}

LONGLONG Counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// ---- threads --------------------------------------------------------------------------------------------

// A thread's routine and argument wait here until the thread has copied them: the thread procedure gets
// a single pointer, and nothing is taken from the heap.
struct ThreadStartSlot {
    volatile LONG inUse;
    ThreadRoutine routine;
    void* argument;
};

constexpr int START_SLOTS = 32;
ThreadStartSlot StartSlots[START_SLOTS];

DWORD WINAPI RunThread(void* parameter) {
    ThreadStartSlot* slot = static_cast<ThreadStartSlot*>(parameter);
    const ThreadRoutine routine = slot->routine;
    void* const argument = slot->argument;
    InterlockedExchange(&slot->inUse, 0);
    return routine(argument);
}

ThreadStartSlot* TakeStartSlot() {
    for (;;) {
        for (ThreadStartSlot& slot : StartSlots)
            if (InterlockedCompareExchange(&slot.inUse, 1, 0) == 0) return &slot;
        Sleep(0);  // every slot is held by a thread that has not run yet: let one run
    }
}

HANDLE TxidMutex = nullptr;

}  // namespace

uint32_t GetTicks() { return GetTickCount(); }

void SleepMs(uint32_t ms) {
    InitOnceExecuteOnce(&SleepSetup, SetUpSleeping, nullptr, nullptr);
    if (ms == 0) {
        Sleep(0);
        return;
    }
    const LONGLONG frequency = CounterFrequency.QuadPart;
    const LONGLONG start = Counter();
    const LONGLONG end = start + (LONGLONG(ms) * frequency + 999) / 1000;
    HANDLE timer = ThreadTimer();
    // A wait may end a little early by the counter's reckoning; the loop waits out the remainder.
    for (LONGLONG now = start; now < end; now = Counter()) {
        const LONGLONG remaining = end - now;
        if (timer) {
            LARGE_INTEGER due;
            due.QuadPart = -((remaining * 10000000 + frequency - 1) / frequency);  // relative, 100 ns units
            if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0)
                continue;
            timer = nullptr;  // the timer failed: finish with Sleep
        }
        RaiseTimerResolution();
        Sleep(DWORD((remaining * 1000 + frequency - 1) / frequency));
    }
}

bool StartThread(ThreadRoutine routine, void* argument) {
    ThreadStartSlot* slot = TakeStartSlot();
    slot->routine = routine;
    slot->argument = argument;
    HANDLE thread = CreateThread(nullptr, 0, RunThread, slot, 0, nullptr);
    if (!thread) {
        InterlockedExchange(&slot->inUse, 0);
        return false;
    }
    CloseHandle(thread);
    return true;
}

bool ThreadsKeepRunning() { return true; }

bool CreateTxidMutex() {
    TxidMutex = CreateMutexW(nullptr, FALSE, nullptr);
    return TxidMutex != nullptr;
}

void LockTxid() { WaitForSingleObject(TxidMutex, INFINITE); }

void UnlockTxid() { ReleaseMutex(TxidMutex); }
