#include "link/device_discovery.h"

#include <cstring>

#include "common/settings.h"
#include "platform/hid.h"

namespace {

bool Accepted(uint16_t vendorId, uint16_t productId) {
    return (vendorId == ExtraVendorId || vendorId == DEVICE_VENDOR_ID) && productId == DEVICE_PRODUCT_ID;
}

// Units before the terminator; HID_QUERY_PATH_UNITS when there is none.
uint32_t PathLength(const char16_t* path) {
    uint32_t length = 0;
    while (length < HID_QUERY_PATH_UNITS && path[length] != 0) ++length;
    return length;
}

}  // namespace

bool FindDeviceIn(HidInterfaceList* list, DeviceLink* link, char16_t* path, uint32_t firstIndex, uint32_t* foundIndex) {
    char16_t found[HID_QUERY_PATH_UNITS];
    for (uint32_t index = firstIndex;; ++index) {
        const HidPathResult result = HidGetInterfacePath(list, index, found);
        if (result == HID_PATH_END) break;
        if (result == HID_PATH_FAILED) continue;
        // The query allows one unit more than the entry's path field: a path of 260 characters would lose
        // its terminator there, so such an interface is passed over rather than cut short.
        const uint32_t length = PathLength(found);
        if (length >= PATH_UNITS) continue;

        DeviceHandle device;
        if (!HidOpenDevice(found, &device)) continue;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (!HidGetAttributes(device, &vendorId, &productId) || !Accepted(vendorId, productId)) {
            HidCloseDevice(device);
            continue;
        }
        if (path) std::memcpy(path, found, (length + 1) * sizeof(char16_t));
        link->handle = device;
        link->sequence = 0;
        *foundIndex = index;
        return true;
    }
    return false;
}
