/*
 * Holds two registry values in memory, each with a type and raw bytes, so that a test can store
 * malformed ones and see how the product's reads and writes cope. The Sim functions set and
 * inspect the values directly, whatever refusals are in force; ReadStoredTxid, ReadStoredTxidLast
 * and WriteStoredTxid obey the refusals. Registry.lock guards all of it and is not recursive, so
 * functions that build on others here leave the locking to them.
 */
#include "sim/platform/registry_sim.h"

#include <mutex>

#include "common/report.h"
#include "platform/registry.h"
#include "sim/platform/system_sim.h"

namespace {

struct SimValue {
    bool present = false;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

struct SimRegistry {
    std::mutex lock;
    SimValue txid;
    // Changed only by the test controls; WriteStoredTxid touches `txid` alone.
    SimValue txidLast;
    bool refuseOpen = false;
    bool refuseWrite = false;
    uint32_t writes = 0;
    uint32_t writesOutsideLock = 0;
};

SimRegistry Registry;

std::vector<uint8_t> DwordBytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    PutLe32(bytes.data(), value);
    return bytes;
}

// `value` must point into Registry, since that is what the lock guards. Neither refuseWrite nor
// the write counts apply here, so a test's own setup does not show up as a product write.
void SetValue(SimValue* value, uint32_t type, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    value->present = true;
    value->type = type;
    value->bytes = bytes;
}

// Answers as the system's query does when offered four bytes: a longer value does not fit, and a value of
// another type or a shorter one is not a usable number.
bool ReadDword(const SimValue& stored, uint32_t* value) {
    // `stored` refers to a member of Registry, so its fields are read only from here on.
    std::lock_guard<std::mutex> hold(Registry.lock);
    if (Registry.refuseOpen || !stored.present) return false;
    // A REG_DWORD of 3 bytes fails, and so does a REG_BINARY of 4; `value` then keeps what the
    // caller had in it.
    if (stored.type != SIM_REG_DWORD || stored.bytes.size() != 4) return false;
    *value = GetLe32(stored.bytes.data());
    return true;
}

}  // namespace

void SimRegistryClear() {
    std::lock_guard<std::mutex> hold(Registry.lock);
    Registry.txid = SimValue();
    Registry.txidLast = SimValue();
    Registry.refuseOpen = false;
    Registry.refuseWrite = false;
    Registry.writes = 0;
    Registry.writesOutsideLock = 0;
}

void SimRegistrySet(uint32_t type, const std::vector<uint8_t>& bytes) { SetValue(&Registry.txid, type, bytes); }

void SimRegistrySetDword(uint32_t value) { SimRegistrySet(SIM_REG_DWORD, DwordBytes(value)); }

void SimRegistrySetLast(uint32_t type, const std::vector<uint8_t>& bytes) {
    SetValue(&Registry.txidLast, type, bytes);
}

void SimRegistrySetLastDword(uint32_t value) { SimRegistrySetLast(SIM_REG_DWORD, DwordBytes(value)); }

bool SimRegistryGet(uint32_t* type, std::vector<uint8_t>* bytes) {
    std::lock_guard<std::mutex> hold(Registry.lock);
    if (!Registry.txid.present) return false;
    *type = Registry.txid.type;
    *bytes = Registry.txid.bytes;
    return true;
}

bool SimRegistryGetDword(uint32_t* value) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    // Works on a copy, as SimRegistryGet has released the lock by now.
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

bool ReadStoredTxid(uint32_t* value) { return ReadDword(Registry.txid, value); }

bool ReadStoredTxidLast(uint32_t* value) { return ReadDword(Registry.txidLast, value); }

void WriteStoredTxid(uint32_t value) {
    SimTraceRecord(SIM_TRACE_STORE_TXID, value);
    // Asked on the writing thread itself, because the answer is whether the calling thread owns
    // the lock, not whether anyone does.
    const bool underTxidLock = SimTxidLockHeld();
    std::lock_guard<std::mutex> hold(Registry.lock);
    // Counted before the refusal is checked: two refused writes, one of them without the
    // transmitter-ID lock, give 2 writes and 1 outside it, with the stored value unchanged.
    ++Registry.writes;
    if (!underTxidLock) ++Registry.writesOutsideLock;
    if (Registry.refuseWrite) return;
    Registry.txid.present = true;
    Registry.txid.type = SIM_REG_DWORD;
    Registry.txid.bytes = DwordBytes(value);
}
