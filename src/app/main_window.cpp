#include "app/main_window.h"

#include "app/device_rows.h"
#include "app/provisioning_fields.h"
#include "app/row_text.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"
#include "update/device_monitor.h"
#include "update/engine_channel.h"
#include "update/result_record.h"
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
// Provisioning mode adds the ID each transmitter was given after the five columns of normal mode, which keep
// their widths in both modes (the list scrolls sideways to it); 90 pixels is what its header needs.
const ListColumn TXID_COLUMN = {IDS_COLUMN_TXID, 90};

void ShowTitle() {
    char16_t title[TEXT_UNITS];
    if (FormatMainTitle(title)) SetMainWindowTitle(title);
}

void ShowImageVersion() {
    char16_t text[TEXT_UNITS];
    FormatDotted(text, IMAGE_VERSION, 3);
    SetFieldText(IDC_IMAGE_VERSION, text);
}

void AddListColumn(uint32_t index, const ListColumn& column) {
    char16_t header[TEXT_UNITS];
    if (!LoadStringResource(column.header, header, TEXT_UNITS)) header[0] = 0;
    ListAddColumn(index, header, column.width);
}

void CreateListColumns() {
    ListUseDetailsView();
    uint32_t index = 0;
    for (const ListColumn& column : LIST_COLUMNS) AddListColumn(index++, column);
    if (ProvisioningMode) AddListColumn(index, TXID_COLUMN);
}

// The line that says the record is kept and where, shown only then.
void ShowRecordLine() {
    if (!ResultRecordKept()) return;
    char16_t pattern[TEXT_UNITS];
    if (!LoadStringResource(IDS_RECORD_KEPT, pattern, TEXT_UNITS)) return;
    char16_t text[TEXT_UNITS + RESULTS_PATH_UNITS];
    FillPlaceholder(text, TEXT_UNITS + RESULTS_PATH_UNITS, pattern, ResultRecordPath());
    SetFieldText(IDC_RECORD_KEPT, text);
    ShowControl(IDC_RECORD_KEPT);
}

bool Initialised = false;

intptr_t OnInitDialog() {
    // Any program on the desktop can send the dialog its initialisation again; a second one would start a
    // second monitor, add the columns again and reset the provisioning fields. Only the first is taken.
    if (Initialised) return 0;
    Initialised = true;
    ShowTitle();
    if (ProvisioningMode) ShowProvisioningFields();
    ShowMainWindowIcons();
    ShowImageVersion();
    ShowRecordLine();
    // Without the monitor no device can ever be listed; the dialog closes before it is shown. The monitor's
    // first messages wait until this handler has returned and the dialog's loop runs.
    if (!StartThread(MonitorThread, nullptr)) EndMainDialog();
    CreateListColumns();
    return 1;
}

// The Close button and Escape meet the same rule as the close box.
intptr_t OnClosePressed() {
    RequestMainWindowClose();
    return 1;
}

// What the engine says, record by record, in the order its senders queued them.
void OnEngineRecord(EngineRecord* record) {
    switch (record->kind) {
    case UM_ADD_DEVICE: OnAddDevice(record->entry, record->listing); return;
    case UM_SET_STATUS: OnSetStatus(record->handle, record->statusWord); return;
    case UM_GET_DEVICE: record->answered = OnGetDevice(record->handle, &record->entry); return;
    case UM_REMOVE_DEVICE: OnRemoveDevice(record->handle); return;
    case UM_DEVICE_LEFT: OnDeviceLeft(record->entry.path); return;
    case UM_SET_TXID: OnSetTxid(record->handle, record->txid); return;
    }
}

// Any of the engine's messages, whoever sent it: the message itself says nothing, the queue says it all.
intptr_t OnEngineWake() {
    HandleEngineRecords(OnEngineRecord);
    StartAttachedRows();
    return 1;
}

}  // namespace

// The map of the window: every event and every engine message, each to its handler.
intptr_t MainWindowProcedure(uint32_t event) {
    switch (event) {
    case WINDOW_INIT: return OnInitDialog();
    case WINDOW_UPDATE_PRESSED: return OnUpdatePressed();
    case WINDOW_CLOSE_PRESSED: return OnClosePressed();
    case WINDOW_CLOSE_REQUESTED: return OnCloseRequested();
    case WINDOW_QUERY_END_SESSION: return OnQueryEndSession();
    case WINDOW_HOLD_TIMER: return OnHoldTimer();
    case WINDOW_AUTO_START_CLICKED: return OnAutoStartClicked();
    case UM_ADD_DEVICE:
    case UM_SET_STATUS:
    case UM_GET_DEVICE:
    case UM_REMOVE_DEVICE:
    case UM_DEVICE_LEFT:
    case UM_SET_TXID: return OnEngineWake();
    default: return 0;
    }
}

void ResetMainWindow() {
    ResetDeviceRows();
    ResetProvisioningFields();
    Initialised = false;
}

bool FormatMainTitle(char16_t* title) {
    if (!LoadStringResource(IDS_TITLE, title, TEXT_UNITS)) return false;
    if (ImageFromFile) AppendText(title, TEXT_UNITS, u" (*)");
    if (ProvisioningMode) AppendText(title, TEXT_UNITS, u" (!)");
    return true;
}
