// The table of listed devices behind the main window's list. The UI thread alone changes it; other threads
// reach it through the engine's records (update/engine_channel.h). The one exception is the count, which
// the monitor reads to see whether there is room.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/device_entry.h"

struct DeviceTable {
    DeviceEntry entries[MAX_DEVICES];  // entry i is list row i
    std::atomic<uint32_t> count;
};

extern DeviceTable Devices;
