// One listed device and the states of its update job.
#pragma once

#include <cstdint>

#include "common/report.h"

constexpr uint32_t JOB_READY = 0;
constexpr uint32_t JOB_STARTED = 1;
constexpr uint32_t JOB_ERASING = 2;
constexpr uint32_t JOB_PROGRAMMING = 3;
constexpr uint32_t JOB_VERIFYING = 4;
constexpr uint32_t JOB_SUCCEEDED = 5;
constexpr uint32_t JOB_FAILED = 6;

constexpr uint32_t PATH_UNITS = 260;  // interface path, terminator included
constexpr uint32_t MAX_DEVICES = 10;

struct DeviceEntry {
    DeviceLink link;
    char16_t path[PATH_UNITS];
    uint32_t hardwareA;
    uint32_t hardwareB;
    uint32_t versionA;
    uint32_t versionB;
    uint32_t state;
};
