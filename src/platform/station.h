// Where and when, as the result record states them: the computer's name and the system clock's UTC time.
// station_win32.cpp asks the system, station_sim.cpp answers what the native tests set.
#pragma once

#include <cstdint>

struct UtcTime {
    uint16_t year;
    uint16_t month;  // 1 to 12
    uint16_t day;    // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};

void ReadUtcTime(UtcTime* time);
// The computer's name into `name` (capacity units, terminator included); false when it cannot be had.
bool ReadStationName(char16_t* name, uint32_t capacity);
