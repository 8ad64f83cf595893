#pragma once

#include "common/device_entry.h"

// Finds the first free device in its bootloader, opens it for this program alone and resets its
// sequence. `path` (PATH_UNITS units) may be null.
bool FindDevice(DeviceLink* link, char16_t* path);
