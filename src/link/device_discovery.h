#pragma once

#include "common/device_entry.h"
#include "platform/hid.h"

// Finds, in a list of present interfaces that the caller has made and releases, the first free device in its
// bootloader from index `firstIndex` on, opens it for this program alone and resets its sequence;
// `foundIndex` gets its index. `path` (PATH_UNITS units) may be null.
bool FindDeviceIn(HidInterfaceList* list, DeviceLink* link, char16_t* path, uint32_t firstIndex, uint32_t* foundIndex);
