#include "sim/platform/registry_sim.h"

#include <mutex>

#include "common/report.h"
#include "platform/registry.h"
#include "sim/platform/system_sim.h"

namespace {

std::vector<uint8_t> DwordBytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutLe32(bytes.data(), value);
    return bytes;
}

struct SimRegistry {
    std::mutex lock;
    bool present = false;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    bool refuseOpen = false;
    bool refuseWrite = false;
    uint32_t writes = 0;
    uint32_t writesOutsideLock = 0;
};

SimRegistry Registry;

}  // namespace

void SimRegistryClear() {
    std::lock_guard<std::mutex> hold(Registry.lock);
    Registry.present = false;
    Registry.type = 0;
    Registry.bytes.clear();
    Registry.refuseOpen = false;
    Registry.refuseWrite = false;
    Registry.writes = 0;
    Registry.writesOutsideLock = 0;
}

void SimRegistrySet(uint32_t type, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    Registry.present = true;
    Registry.type = type;
    Registry.bytes = bytes;
}

void SimRegistrySetDword(uint32_t value) { SimRegistrySet(SIM_REG_DWORD, DwordBytes(value)); }

bool SimRegistryGet(uint32_t* type, std::vector<uint8_t>* bytes) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    if (!Registry.present) return false;
    *type = Registry.type;
    *bytes = Registry.bytes;
    return true;
}

bool SimRegistryGetDword(uint32_t* value) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (!SimRegistryGet(&type, &bytes) || type != SIM_REG_DWORD || bytes.size() != 4) return false;
    *value = GetLe32(bytes.data());
    return true;
}

void SimRegistryRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    Registry.refuseOpen = refuse;
}

void SimRegistryRefuseWrite(bool refuse) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    Registry.refuseWrite = refuse;
}

uint32_t SimRegistryWriteCount() {
    std::lock_guard<std::mutex> hold(Registry.lock);
    return Registry.writes;
}

uint32_t SimRegistryWritesOutsideTxidLock() {
    std::lock_guard<std::mutex> hold(Registry.lock);
    return Registry.writesOutsideLock;
}

// Answers as the system's query does when offered four bytes: a longer value does not fit, and a value of
// another type or a shorter one is not a usable number.
bool ReadStoredTxid(uint32_t* value) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    if (Registry.refuseOpen || !Registry.present) return false;
    if (Registry.type != SIM_REG_DWORD || Registry.bytes.size() != 4) return false;
    *value = GetLe32(Registry.bytes.data());
    return true;
}

void WriteStoredTxid(uint32_t value) {
    SimTraceRecord(SIM_TRACE_STORE_TXID, value);
    const bool underTxidLock = SimTxidLockHeld();
    std::lock_guard<std::mutex> hold(Registry.lock);
    ++Registry.writes;
    if (!underTxidLock) ++Registry.writesOutsideLock;
    if (Registry.refuseWrite) return;
    Registry.present = true;
    Registry.type = SIM_REG_DWORD;
    Registry.bytes = DwordBytes(value);
}
