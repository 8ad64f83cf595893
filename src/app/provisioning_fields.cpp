#include "app/provisioning_fields.h"

#include "common/settings.h"
#include "common/text.h"
#include "platform/system.h"
#include "platform/window.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "update/failure_texts.h"

namespace {

const int PROVISIONING_FIELDS_AFTER_TXID[] = {IDC_COMPANY_LABEL, IDC_COMPANY_CODE, IDC_HOPS16, IDC_HOPS32};

// The number the transmitter ID field was last given, or none yet.
bool TxidShown = false;
uint32_t ShownTxid = 0;

// IDs may have been handed out since the field was last shown, so the number it still shows may already be
// spent: only a number the operator put there is taken. That is one typed since the field was shown (the
// edit control's modified mark), or one that differs from what was shown, as text pasted in by a program
// without the mark would.
bool TxidFieldEdited(uint32_t value) { return FieldModified(IDC_TXID) || !TxidShown || value != ShownTxid; }

// The field shows the next ID again, which is still the counter, before the box that names the block's
// last ID: the box lets other messages in, and an Update meanwhile must not meet the refused number again.
void RefuseTxidAboveBlock() {
    ShowNextTxid();
    char16_t text[TEXT_UNITS];
    char16_t caption[TEXT_UNITS];
    if (LoadIdBlockTexts(IDS_ID_ABOVE_BLOCK, text, caption)) ShowFailureMessage(text, caption);
}

}  // namespace

void ShowProvisioningFields() {
    ShowControl(IDC_TXID_LABEL);
    ShowControl(IDC_TXID);
    ShowNextTxid();
    for (int id : PROVISIONING_FIELDS_AFTER_TXID) ShowControl(id);
    SetFieldNumber(IDC_COMPANY_CODE, CompanyCode);
    CheckButton(IDC_HOPS16);
}

bool ReadProvisioningInputs() {
    uint32_t value = 0;
    if (GetFieldNumber(IDC_TXID, &value) && TxidFieldEdited(value)) {
        if (!TxidInBlock(value)) {
            RefuseTxidAboveBlock();
            return false;
        }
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
    return true;
}

void ShowNextTxid() {
    ShownTxid = NextTxid;
    TxidShown = true;
    SetFieldNumber(IDC_TXID, ShownTxid);
}

void RefreshTxidField() {
    uint32_t value = 0;
    if (GetFieldNumber(IDC_TXID, &value) && !TxidFieldEdited(value)) ShowNextTxid();
}

void ResetProvisioningFields() {
    TxidShown = false;
    ShownTxid = 0;
}
