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
