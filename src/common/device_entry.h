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
// Not a job state: the device's job succeeded and it has been on the bus ever since. Its row waits for it
// to be unplugged; nothing starts it again.
constexpr uint32_t JOB_DONE = 7;

constexpr uint32_t PATH_UNITS = 260;  // interface path, terminator included
constexpr uint32_t MAX_DEVICES = 10;

// Interface paths as the program keeps them: at most PATH_UNITS units, the terminator included.
inline bool SamePath(const char16_t* a, const char16_t* b) {
    for (uint32_t i = 0; i < PATH_UNITS; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// Copies as much of `from` as fits, and always ends `to` inside its PATH_UNITS.
inline void CopyPath(char16_t* to, const char16_t* from) {
    uint32_t i = 0;
    for (; i + 1 < PATH_UNITS && from[i] != 0; ++i) to[i] = from[i];
    to[i] = 0;
}

struct DeviceEntry {
    DeviceLink link;
    char16_t path[PATH_UNITS];
    uint32_t hardwareA;
    uint32_t hardwareB;
    uint32_t versionA;
    uint32_t versionB;
    uint32_t state;
};
