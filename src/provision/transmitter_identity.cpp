#include "provision/transmitter_identity.h"

#include <cstring>

#include "common/crc32.h"
#include "common/report.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "platform/system.h"

void LoadNextTxid() {
    uint32_t stored = 0;
    NextTxid = ReadStoredTxid(&stored) ? stored : DEFAULT_TXID;
}

void SaveNextTxid(uint32_t value) { WriteStoredTxid(value); }

uint32_t AllocateTxid() {
    // Nothing but the counter and its registry write happens under the lock: a worker that sent a window
    // message here could deadlock against the UI thread waiting for the lock on Update.
    LockTxid();
    const uint32_t id = NextTxid;
    const uint32_t next = id + 1;  // 4294967295 is followed by 0
    NextTxid = next;
    SaveNextTxid(next);
    UnlockTxid();
    return id;
}

void BuildSettingsRecord(SettingsRecord* record, uint32_t txid) {
    std::memset(record->bytes, 0, sizeof record->bytes);
    PutLe32(record->bytes + RECORD_TXID_AT, txid);
    const HopTable table = Use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid);
    std::memcpy(record->bytes + RECORD_HOP_TABLE_AT, table.channels, sizeof table.channels);
    const uint16_t company = CompanyCode;
    record->bytes[RECORD_COMPANY_CODE_AT] = uint8_t(company);
    record->bytes[RECORD_COMPANY_CODE_AT + 1] = uint8_t(company >> 8);
}

uint32_t SettingsChecksum(const SettingsRecord* record) {
    return Crc32Update(0xFFFFFFFF, record->bytes, SETTINGS_RECORD_SIZE);
}
