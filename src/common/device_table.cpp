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

namespace {
constexpr uint32_t SLOT_FREE = 0;
constexpr uint32_t SLOT_CLAIMED = 1;
constexpr uint32_t SLOT_NAMED = 2;
}  // namespace

ReportSlot ReportSlots[REPORT_SLOTS];

ReportSlot* NameReport(uint32_t message, uintptr_t wParam, DeviceHandle handle) {
    for (ReportSlot& slot : ReportSlots) {
        uint32_t expected = SLOT_FREE;
        if (!slot.phase.compare_exchange_strong(expected, SLOT_CLAIMED, std::memory_order_acquire)) continue;
        slot.message.store(message, std::memory_order_relaxed);
        slot.wParam.store(wParam, std::memory_order_relaxed);
        slot.handle.store(handle, std::memory_order_relaxed);
        slot.phase.store(SLOT_NAMED, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

void UnnameReport(ReportSlot* slot) { slot->phase.store(SLOT_FREE, std::memory_order_release); }

// A slot named for a send that is still waiting cannot change while it is read here: its sender waits until
// the UI thread, which is reading, has handled it. One whose send has just been handled may be refilled
// meanwhile; its fields are atomic, and what it then reads is another sender's report, or none.
bool ReportNamed(uint32_t message, uintptr_t wParam, DeviceHandle handle) {
    for (const ReportSlot& slot : ReportSlots) {
        if (slot.phase.load(std::memory_order_acquire) != SLOT_NAMED) continue;
        if (slot.message.load(std::memory_order_relaxed) == message &&
            slot.wParam.load(std::memory_order_relaxed) == wParam &&
            slot.handle.load(std::memory_order_relaxed) == handle)
            return true;
    }
    return false;
}
