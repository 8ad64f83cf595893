/*
 * Copies the system's UTC clock and the computer's name into the caller's storage, keeping no
 * state between calls.
 */
#include <windows.h>

#include "platform/station.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "names pass between the two unchanged");

void ReadUtcTime(UtcTime* time) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    time->year = now.wYear;
    time->month = now.wMonth;
    time->day = now.wDay;
    time->hour = now.wHour;
    time->minute = now.wMinute;
    time->second = now.wSecond;
    time->millisecond = now.wMilliseconds;
}

bool ReadStationName(char16_t* name, uint32_t capacity) {
    // The call overwrites this count with the name's length, so it works on a copy.
    DWORD size = capacity;
    return GetComputerNameW(reinterpret_cast<wchar_t*>(name), &size) != 0;
}
