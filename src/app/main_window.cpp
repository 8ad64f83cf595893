#include "app/main_window.h"

#include "app/device_table.h"
#include "app/row_text.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"
#include "update/device_monitor.h"
#include "version.h"

namespace {

// The version of the firmware this build installs; fixed, whichever image start-up chose.
const uint32_t IMAGE_VERSION[] = {VK_FIRMWARE_VERSION_MAJOR, VK_FIRMWARE_VERSION_MINOR, VK_FIRMWARE_VERSION_PATCH};

struct ListColumn {
    uint32_t header;
    uint32_t width;  // pixels
};

const ListColumn LIST_COLUMNS[] = {
    {IDS_COLUMN_BUS, 300},       {IDS_COLUMN_STATUS, 150},     {IDS_COLUMN_SW_VERSION, 70},
    {IDS_COLUMN_HW_VERSION, 70}, {IDS_COLUMN_PROGRESS, 70},
};

const int PROVISIONING_FIELDS_AFTER_TXID[] = {IDC_COMPANY_LABEL, IDC_COMPANY_CODE, IDC_HOPS16, IDC_HOPS32};

// Appends as much of `suffix` as fits, so that a long title string cannot overrun the buffer.
void AppendText(char16_t* buffer, uint32_t capacity, const char16_t* suffix) {
    uint32_t length = 0;
    while (buffer[length] != 0) ++length;
    while (*suffix != 0 && length + 1 < capacity) buffer[length++] = *suffix++;
    buffer[length] = 0;
}

void ShowTitle() {
    char16_t title[TEXT_UNITS];
    if (FormatMainTitle(title)) SetMainWindowTitle(title);
}

void ShowProvisioningFields() {
    ShowControl(IDC_TXID_LABEL);
    ShowControl(IDC_TXID);
    ShowNextTxid();
    for (int id : PROVISIONING_FIELDS_AFTER_TXID) ShowControl(id);
    SetFieldNumber(IDC_COMPANY_CODE, CompanyCode);
    CheckButton(IDC_HOPS16);
}

void ShowImageVersion() {
    char16_t text[TEXT_UNITS];
    FormatDotted(text, IMAGE_VERSION, 3);
    SetFieldText(IDC_IMAGE_VERSION, text);
}

void CreateListColumns() {
    ListUseDetailsView();
    uint32_t index = 0;
    for (const ListColumn& column : LIST_COLUMNS) {
        char16_t header[TEXT_UNITS];
        if (!LoadStringResource(column.header, header, TEXT_UNITS)) header[0] = 0;
        ListAddColumn(index++, header, column.width);
    }
}

intptr_t OnInitDialog() {
    ShowTitle();
    if (ProvisioningMode) ShowProvisioningFields();
    ShowMainWindowIcons();
    ShowImageVersion();
    // Without the monitor no device can ever be listed; the dialog closes before it is shown. The monitor's
    // first messages wait until this handler has returned and the dialog's loop runs.
    if (!StartThread(MonitorThread, nullptr)) EndMainDialog();
    CreateListColumns();
    return 1;
}

intptr_t OnUpdate() {
    OnUpdatePressed();
    return 1;
}

intptr_t OnCancel() {
    // Close button and Escape meet the same rule as the close box.
    RequestMainWindowClose();
    return 1;
}

intptr_t OnClose() {
    OnCloseRequested();
    return 1;
}

intptr_t OnDeviceMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return HandleDeviceMessage(message, wParam, lParam) ? 1 : 0;
}

// The number the transmitter ID field was last given (UI thread only), or none yet.
bool TxidShown = false;
uint32_t ShownTxid = 0;

// IDs may have been handed out since the field was last shown, so the number it still shows may already be
// spent: only a number the operator put there is taken. That is one typed since the field was shown (the
// edit control's modified mark), or one that differs from what was shown, as text pasted in by a program
// without the mark would.
bool TxidFieldEdited(uint32_t value) { return FieldModified(IDC_TXID) || !TxidShown || value != ShownTxid; }

}  // namespace

intptr_t MainWindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WINDOW_INIT: return OnInitDialog();
    case WINDOW_UPDATE_PRESSED: return OnUpdate();
    case WINDOW_CLOSE_PRESSED: return OnCancel();
    case WINDOW_CLOSE: return OnClose();
    case WINDOW_QUERY_END_SESSION: return EndSessionAllowed() ? 1 : 0;
    case UM_ADD_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    case UM_SET_STATUS: return OnDeviceMessage(message, wParam, lParam);
    case UM_GET_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    case UM_REMOVE_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    default: return 0;
    }
}

bool FormatMainTitle(char16_t* title) {
    if (!LoadStringResource(IDS_TITLE, title, TEXT_UNITS)) return false;
    if (ImageFromFile) AppendText(title, TEXT_UNITS, u" (*)");
    if (ProvisioningMode) AppendText(title, TEXT_UNITS, u" (!)");
    return true;
}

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
