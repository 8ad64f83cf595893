// Test controls of the simulated station (native build only): the computer's name and the UTC time it
// answers, both fixed until a test sets them.
#pragma once

#include <string>

#include "platform/station.h"

constexpr char16_t SIM_STATION_NAME[] = u"LINE3-PC";
constexpr UtcTime SIM_UTC_TIME = {2024, 5, 6, 7, 8, 9, 10};  // 2024-05-06T07:08:09.010Z

// The name and the time above; the name can be had.
void SimStationReset();
// An empty name cannot be had: the query fails.
void SimSetStationName(const std::u16string& name);
void SimSetUtcTime(const UtcTime& time);
