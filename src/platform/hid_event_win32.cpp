#include <windows.h>

#include "platform/hid_event_win32.h"

namespace {

// One event per thread serves all of its transfers, since a thread has at most one under way: making and
// closing an event for every report would cost two more calls into the system per report. The event is
// manual-reset, and ReadFile and WriteFile reset it as a transfer starts.
DWORD EventSlot = FLS_OUT_OF_INDEXES;
INIT_ONCE EventSetup = INIT_ONCE_STATIC_INIT;

void WINAPI CloseThreadEvent(void* event) {
    if (event) CloseHandle(event);
}

BOOL CALLBACK SetUpEvents(INIT_ONCE*, void*, void**) {
    EventSlot = FlsAlloc(CloseThreadEvent);
    return TRUE;
}

}  // namespace

bool PrepareTransfer(OVERLAPPED* transfer) {
    InitOnceExecuteOnce(&EventSetup, SetUpEvents, nullptr, nullptr);
    if (EventSlot == FLS_OUT_OF_INDEXES) return false;
    HANDLE event = FlsGetValue(EventSlot);
    if (!event) {
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return false;
        if (!FlsSetValue(EventSlot, event)) {
            CloseHandle(event);
            return false;
        }
    }
    transfer->hEvent = event;
    return true;
}

void ReleaseTransfer(OVERLAPPED*) {}
