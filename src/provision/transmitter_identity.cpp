#include "provision/transmitter_identity.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"
#include "common/report.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "platform/system.h"

void LoadNextTxid() {
    uint32_t stored = 0;
    NextTxid = ReadStoredTxid(&stored) ? stored : DEFAULT_TXID;
    uint32_t last = 0;
    TxidBlockSet = ReadStoredTxidLast(&last);
    TxidBlockLast = TxidBlockSet ? std::min(last, LARGEST_BLOCK_TXID) : 0;
}

void SaveNextTxid(uint32_t value) { WriteStoredTxid(value); }

bool TxidInBlock(uint32_t id) { return !TxidBlockSet || id <= TxidBlockLast; }

bool AllocateTxid(uint32_t* id) {
    // Nothing but the counter and its registry write happens under the lock: a worker that sent a window
    // message here could deadlock against the UI thread waiting for the lock on Update.
    LockTxid();
    const uint32_t taken = NextTxid;
    const bool available = TxidInBlock(taken);
    if (available) {
        const uint32_t next = taken + 1;  // 4294967295 is followed by 0; a block ends before that
        NextTxid = next;
        SaveNextTxid(next);  // on disk before the ID can reach a transmitter
        *id = taken;
    }
    UnlockTxid();
    return available;
}

void BuildSettingsRecord(SettingsRecord* record, uint32_t txid) {
    std::memset(record->bytes, 0, sizeof record->bytes);
    PutLe32(record->bytes + RECORD_TXID_AT, txid);
    const bool use32Hops = Use32Hops;  // read once: the operator may change the choice meanwhile
    const HopTable table = use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid);
    record->hops = use32Hops ? 32 : 16;
    std::memcpy(record->bytes + RECORD_HOP_TABLE_AT, table.channels, sizeof table.channels);
    const uint16_t company = CompanyCode;
    record->bytes[RECORD_COMPANY_CODE_AT] = uint8_t(company);
    record->bytes[RECORD_COMPANY_CODE_AT + 1] = uint8_t(company >> 8);
}

uint32_t SettingsChecksum(const SettingsRecord* record) {
    return Crc32Update(0xFFFFFFFF, record->bytes, SETTINGS_RECORD_SIZE);
}
