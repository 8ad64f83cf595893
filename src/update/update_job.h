#pragma once

#include <cstdint>

#include "common/device_entry.h"
#include "common/settings.h"
#include "update/job_step.h"
#include "update/result_record.h"

constexpr uint32_t STEP_PAUSE_MS = 20;
constexpr uint32_t OUTCOME_HOLD_MS = 2000;

// Thread routine; the argument is the handle of a listed device. Always returns 0.
uint32_t UpdateThread(void* deviceHandle);

// Starts an UpdateThread for the device and counts it as running until it has closed the device.
bool StartUpdateJob(DeviceHandle handle);
// Waits until every job started has ended: the process must not end while a device is being flashed.
void WaitForRunningJobs();

// Erases, programs and verifies the device and has it confirm, with its start and success in the result
// record (`results`, opened here, closed by the caller); false at the first failure, whose step goes into
// `failedStep`, and whose outcome line the caller writes before it shows the failure.
bool RunUpdateJob(const DeviceEntry& entry, JobRecord* results, JobStep* failedStep);
