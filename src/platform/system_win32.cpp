#include <windows.h>

#include "platform/system.h"

namespace {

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

}  // namespace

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
