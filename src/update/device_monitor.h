#pragma once

#include <cstdint>

#include "common/device_entry.h"

constexpr uint32_t SCAN_PAUSE_MS = 500;
constexpr uint32_t HARDWARE_LIMIT = 0x30000;
constexpr uint16_t DOWNGRADE_LIMIT = 13;

// Thread routine: finds, queries, vets and lists devices for the life of the process.
uint32_t MonitorThread(void* unused);

// The found entry reaches the window through storage of this process, never through an address in the
// message: it is offered here, UM_ADD_DEVICE only says "take it", and an add that finds nothing offered,
// as one from outside does, lists nothing.
// Offers `entry`, sends UM_ADD_DEVICE and withdraws whatever the window did not take.
void ListFoundDevice(const DeviceEntry& entry);
// On the UI thread: takes the offered entry; false when none is offered.
bool TakeOfferedDevice(DeviceEntry* entry);
// On the UI thread: the offered entry, left in place; null when none is offered.
const DeviceEntry* OfferedDevice();
