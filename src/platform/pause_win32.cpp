// SleepMs on Windows: how each pause is waited out is decided by platform/pause_pacing.h, from what the
// running system shows.
#include <windows.h>

#include "platform/pause_pacing.h"
#include "platform/system.h"
#include "platform/system_win32.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

INIT_ONCE SleepSetup = INIT_ONCE_STATIC_INIT;
DWORD TimerSlot = FLS_OUT_OF_INDEXES;  // each thread's high-resolution timer, closed when the thread ends

void WINAPI CloseThreadTimer(void* timer) {
    if (timer && timer != INVALID_HANDLE_VALUE) CloseHandle(timer);  // the mark of a failed creation is no handle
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
typedef UINT(WINAPI* TimePeriodFunction)(UINT);
TimePeriodFunction TimeEndPeriod = nullptr;

bool RaiseTimerResolution() {
    HMODULE winmm = LoadSystemLibrary(L"winmm.dll");
    if (!winmm) return false;
    const auto timeBeginPeriod = BindFunction<TimePeriodFunction>(winmm, "timeBeginPeriod");
    TimeEndPeriod = BindFunction<TimePeriodFunction>(winmm, "timeEndPeriod");
    return timeBeginPeriod && TimeEndPeriod && timeBeginPeriod(1) == TIMERR_NOERROR;
}

void LowerTimerResolution() { TimeEndPeriod(1); }

int64_t Counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void SleepWholeMs(uint32_t ms) { Sleep(ms); }

bool WaitOnThreadTimer(int64_t hundredNs) {
    HANDLE timer = ThreadTimer();
    if (!timer) return false;
    LARGE_INTEGER due;
    due.QuadPart = -hundredNs;  // relative
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
           WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

PauseSystem WindowsPauses = {0, Counter, SleepWholeMs, WaitOnThreadTimer, RaiseTimerResolution, LowerTimerResolution};
PauseState Pacing;

BOOL CALLBACK SetUpSleeping(INIT_ONCE*, void*, void**) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    WindowsPauses.frequency = frequency.QuadPart;
    TimerSlot = FlsAlloc(CloseThreadTimer);
    return TRUE;
}

}  // namespace

void RestoreTimerResolution() { RestoreTimerResolution(WindowsPauses, Pacing); }

void SleepMs(uint32_t ms) {
    InitOnceExecuteOnce(&SleepSetup, SetUpSleeping, nullptr, nullptr);
    Pause(WindowsPauses, Pacing, ms);
}
