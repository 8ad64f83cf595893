// The benchmarks' plain build: an event made and closed for every transfer, in place of the program's one
// event per thread (src/platform/hid_event_win32.cpp).
#include <windows.h>

#include "platform/hid_event_win32.h"

bool PrepareTransfer(OVERLAPPED* transfer) {
    transfer->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return transfer->hEvent != nullptr;
}

void ReleaseTransfer(OVERLAPPED* transfer) { CloseHandle(transfer->hEvent); }
