#pragma once

#include <cstdint>

#include "common/device_entry.h"
#include "common/settings.h"

constexpr uint32_t STEP_PAUSE_MS = 20;
constexpr uint32_t OUTCOME_HOLD_MS = 2000;

// Thread routine; the argument is the handle of a listed device. Always returns 0.
uint32_t UpdateThread(void* deviceHandle);

// Starts an UpdateThread for the device and counts it as running until it has closed the device.
bool StartUpdateJob(DeviceHandle handle);
// Waits until every job started has ended: the process must not end while a device is being flashed.
void WaitForRunningJobs();

// Erases, programs and verifies the device and has it confirm; false at the first failure.
bool RunUpdateJob(const DeviceEntry& entry);
