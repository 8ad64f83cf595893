#include "provision/transmitter_identity.h"

#include <cstring>

#include "common/crc32.h"
#include "common/report.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"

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
    PutLe32(record->bytes, txid);
    const HopTable table = Use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid);
    std::memcpy(record->bytes + 4, table.channels, sizeof table.channels);
    const uint16_t company = CompanyCode;
    record->bytes[36] = uint8_t(company);
    record->bytes[37] = uint8_t(company >> 8);
}

uint32_t SettingsChecksum(const SettingsRecord* record) {
    return Crc32Update(0xFFFFFFFF, record->bytes, SETTINGS_RECORD_SIZE);
}

namespace {

// The number the transmitter ID field was last given (UI thread only), or none yet.
bool TxidShown = false;
uint32_t ShownTxid = 0;

// IDs may have been handed out since the field was last shown, so the number it still shows may already be
// spent: only a number the operator put there is taken. That is one typed since the field was shown (the
// edit control's modified mark), or one that differs from what was shown, as text pasted in by a program
// without the mark would.
bool TxidFieldEdited(uint32_t value) { return FieldModified(IDC_TXID) || !TxidShown || value != ShownTxid; }

}  // namespace

void ReadProvisioningInputs() {
    uint32_t value = 0;
    if (GetFieldNumber(IDC_TXID, &value) && TxidFieldEdited(value)) {
        LockTxid();
        NextTxid = value;
        UnlockTxid();
        // The field keeps the operator's text; its number now counts as shown, so the next press takes it
        // only if it is edited again.
        ShownTxid = value;
        TxidShown = true;
        ClearFieldModified(IDC_TXID);
    }
    if (GetFieldNumber(IDC_COMPANY_CODE, &value)) CompanyCode = uint16_t(value);
    Use32Hops = !IsButtonChecked(IDC_HOPS16);
}

void ShowNextTxid() {
    ShownTxid = NextTxid;
    TxidShown = true;
    SetFieldNumber(IDC_TXID, ShownTxid);
}
