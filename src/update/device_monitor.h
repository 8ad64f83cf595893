#pragma once

#include <cstdint>

#include "common/device_entry.h"

constexpr uint32_t SCAN_PAUSE_MS = 500;
constexpr uint32_t HARDWARE_LIMIT = 0x30000;
constexpr uint16_t DOWNGRADE_LIMIT = 13;

// Thread routine: finds, queries, vets and lists devices for the life of the process; it never returns.
uint32_t MonitorThread(void* unused);
