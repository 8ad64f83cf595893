// The table of listed devices behind the main window's list. The UI thread alone changes it; other threads
// reach it through the window's messages. The one exception is the count, which the monitor reads to see
// whether there is room.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/device_entry.h"

struct DeviceTable {
    DeviceEntry entries[MAX_DEVICES];  // entry i is list row i
    std::atomic<uint32_t> count;
};

extern DeviceTable Devices;

// The entry the monitor lists reaches the window through this storage, never through an address in the
// message, since any program on the desktop can send UM_ADD_DEVICE: the monitor fills it only while it is
// empty and then sends the add, which only says "take it"; an add that finds nothing offered, as one from
// outside does, lists nothing. The UI thread reads and empties it while the monitor waits in its send.
struct DeviceOffer {
    DeviceEntry entry;
    std::atomic<bool> offered;
};

extern DeviceOffer Offer;

// On the UI thread: takes the offered entry; false when none is offered.
bool TakeOfferedDevice(DeviceEntry* entry);
// On the UI thread: the offered entry, left in place; null when none is offered.
const DeviceEntry* OfferedDevice();

// A worker's status reports and its removal reach the window as messages that any program on the desktop
// can send too. The worker names each one here for the length of its send, and the UI thread takes a status
// or a removal only while it is named, so another program can neither show an outcome that a job did not
// reach nor take a row away while its worker still holds it (a removal during the outcome's hold would let
// Close in). A copy of a named report is harmless: it says what the worker is saying. One slot per sender
// at once: the workers, and the UI thread reporting for a job that did not start.
constexpr uint32_t REPORT_SLOTS = MAX_DEVICES + 1;

// Each field is atomic: a sender leaves its slot as soon as its send returns, and another sender may fill it
// while the UI thread, already at its next message, is still reading it.
struct ReportSlot {
    std::atomic<uint32_t> phase;  // free, claimed (being filled in) or named (its send under way)
    std::atomic<uint32_t> message;
    std::atomic<uintptr_t> wParam;
    std::atomic<DeviceHandle> handle;
};

extern ReportSlot ReportSlots[REPORT_SLOTS];

// On the sender: names the report in a free slot; null when every slot is in use.
ReportSlot* NameReport(uint32_t message, uintptr_t wParam, DeviceHandle handle);
// On the sender, once its send has returned.
void UnnameReport(ReportSlot* slot);
// On the UI thread: whether this very report is named by its sender.
bool ReportNamed(uint32_t message, uintptr_t wParam, DeviceHandle handle);
