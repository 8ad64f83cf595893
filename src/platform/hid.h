// The HID interfaces of the system: listing them, opening one, and whole reports in and out. hid_win32.cpp
// implements it with SetupAPI and the HID class, sim/platform/hid_sim.cpp with the simulated bus of the
// native tests.
#pragma once

#include <cstdint>

#include "common/report.h"

struct HidInterfaceList;  // the system's list of present HID interfaces

enum HidPathResult {
    HID_PATH_OK,      // the interface exists and its path was stored
    HID_PATH_FAILED,  // the interface exists but its path could not be had (for instance, too long)
    HID_PATH_END,     // no interface at this index: the list is done
};

// Room the system's path query offers: a path of at most 260 characters and its terminator.
constexpr uint32_t HID_QUERY_PATH_UNITS = 261;

bool HidListInterfaces(HidInterfaceList** list);
// Stores the zero-terminated path of interface `index` into `path` (HID_QUERY_PATH_UNITS units).
HidPathResult HidGetInterfacePath(HidInterfaceList* list, uint32_t index, char16_t* path);
void HidReleaseInterfaces(HidInterfaceList* list);

// Opens the interface for reading and writing with no sharing: fails while anybody else holds it.
bool HidOpenDevice(const char16_t* path, DeviceHandle* device);
bool HidGetAttributes(DeviceHandle device, uint16_t* vendorId, uint16_t* productId);
void HidCloseDevice(DeviceHandle device);

// Writes one whole report, waiting at most timeoutMs. True only when every byte went out in time; a write
// that does not end in time is cancelled. The buffer is not touched after the return.
bool HidWriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t timeoutMs);
// Reads one report, waiting at most timeoutMs. True only when exactly `size` bytes arrived in time;
// a time-out, an error and a short report all give false. The buffer is not touched after the return.
bool HidReadReport(DeviceHandle device, uint8_t* report, uint32_t size, uint32_t timeoutMs);
