#pragma once

#include "common/device_entry.h"

// Finds the first free device in its bootloader, opens it for this program alone and resets its
// sequence. `path` (PATH_UNITS units) may be null.
bool FindDevice(DeviceLink* link, char16_t* path);
// The same, looking only at interfaces from enumeration index `firstIndex` on; `foundIndex` gets the index
// of the device found.
bool FindDeviceFrom(DeviceLink* link, char16_t* path, uint32_t firstIndex, uint32_t* foundIndex);
