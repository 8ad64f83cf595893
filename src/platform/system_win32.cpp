#include "platform/system_win32.h"

#include "platform/dll_search.h"
#include "platform/system.h"

static_assert(DLL_LOAD_LIBRARY_SEARCH_SYSTEM32 == LOAD_LIBRARY_SEARCH_SYSTEM32, "LoadLibraryExW's own flag");
static_assert(DLL_LOAD_WITH_ALTERED_SEARCH_PATH == LOAD_WITH_ALTERED_SEARCH_PATH, "LoadLibraryExW's own flag");

namespace {

// ---- DLLs -----------------------------------------------------------------------------------------------

// Set once at start-up, before any other thread exists.
bool SystemFolderSearch = false;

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

// Needs no creation, so it cannot fail; never held across a wait.
SRWLOCK EngineQueueLock = SRWLOCK_INIT;
SRWLOCK AttachedDevicesLock = SRWLOCK_INIT;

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

uint32_t GetTicks() { return GetTickCount(); }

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

bool CreateTxidMutex() {
    TxidMutex = CreateMutexW(nullptr, FALSE, nullptr);
    return TxidMutex != nullptr;
}

void LockTxid() { WaitForSingleObject(TxidMutex, INFINITE); }

void UnlockTxid() { ReleaseMutex(TxidMutex); }

void LockEngineQueue() { AcquireSRWLockExclusive(&EngineQueueLock); }

void UnlockEngineQueue() { ReleaseSRWLockExclusive(&EngineQueueLock); }

void LockAttachedDevices() { AcquireSRWLockExclusive(&AttachedDevicesLock); }

void UnlockAttachedDevices() { ReleaseSRWLockExclusive(&AttachedDevicesLock); }
