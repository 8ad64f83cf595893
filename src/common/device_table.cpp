#include "common/device_table.h"

DeviceTable Devices;
DeviceOffer Offer;

bool TakeOfferedDevice(DeviceEntry* entry) {
    if (!Offer.offered.load(std::memory_order_acquire)) return false;
    *entry = Offer.entry;
    Offer.offered.store(false, std::memory_order_release);
    return true;
}

const DeviceEntry* OfferedDevice() {
    return Offer.offered.load(std::memory_order_acquire) ? &Offer.entry : nullptr;
}
