#include "platform/system_win32.h"

#include "platform/dll_search.h"
#include "platform/pause_pacing.h"
#include "platform/system.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

static_assert(DLL_LOAD_LIBRARY_SEARCH_SYSTEM32 == LOAD_LIBRARY_SEARCH_SYSTEM32, "LoadLibraryExW's own flag");
static_assert(DLL_LOAD_WITH_ALTERED_SEARCH_PATH == LOAD_WITH_ALTERED_SEARCH_PATH, "LoadLibraryExW's own flag");

namespace {

// ---- DLLs -----------------------------------------------------------------------------------------------

// Set once at start-up, before any other thread exists.
bool SystemFolderSearch = false;

// ---- pauses ---------------------------------------------------------------------------------------------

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

void RestrictDllSearch() {
    // Looked up, not imported: a bare Windows 7 lacks it, and would refuse to start a program importing it.
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    const auto setDefaultDllDirectories = BindFunction<SetDefaultDllDirectoriesFunction>(
        GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    SystemFolderSearch = setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!SystemFolderSearch) SetDllDirectoryW(L"");  // takes the current directory out of the search
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    const UINT folderLength = SystemFolderSearch ? 0 : GetSystemDirectoryW(folder, MAX_PATH);
    DllLoad load;
    if (!ChooseSystemDllLoad(SystemFolderSearch, reinterpret_cast<const char16_t*>(folder), folderLength, MAX_PATH,
                             reinterpret_cast<const char16_t*>(name), reinterpret_cast<char16_t*>(path), MAX_PATH,
                             &load)) {
        return nullptr;
    }
    return LoadLibraryExW(reinterpret_cast<const wchar_t*>(load.fileName), nullptr, load.flags);
}

void RestoreTimerResolution() { RestoreTimerResolution(WindowsPauses, Pacing); }

uint32_t GetTicks() { return GetTickCount(); }

void SleepMs(uint32_t ms) {
    InitOnceExecuteOnce(&SleepSetup, SetUpSleeping, nullptr, nullptr);
#ifdef VK_PLAIN_PAUSES
    Sleep(ms);  // the benchmarks' plain build: what the system's Sleep gives, nothing more
#else
    Pause(WindowsPauses, Pacing, ms);
#endif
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
