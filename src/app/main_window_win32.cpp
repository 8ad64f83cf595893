#include "app/main_window_win32.h"

#include <commctrl.h>

#include <cwchar>

#include "app/device_table.h"
#include "app/row_text.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "platform/window_win32.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "update/device_monitor.h"

namespace {

// The version of the firmware this build installs; fixed, whichever image start-up chose.
constexpr unsigned IMAGE_VERSION_MAJOR = 1;
constexpr unsigned IMAGE_VERSION_MINOR = 0;
constexpr unsigned IMAGE_VERSION_PATCH = 10;

struct ListColumn {
    UINT header;
    int width;  // pixels
};

const ListColumn LIST_COLUMNS[] = {
    {IDS_COLUMN_BUS, 300},       {IDS_COLUMN_STATUS, 150},     {IDS_COLUMN_SW_VERSION, 70},
    {IDS_COLUMN_HW_VERSION, 70}, {IDS_COLUMN_PROGRESS, 70},
};

const int PROVISIONING_FIELDS_AFTER_TXID[] = {IDC_COMPANY_LABEL, IDC_COMPANY_CODE, IDC_HOPS16, IDC_HOPS32};

// Appends as much of `suffix` as fits, so that a long title string cannot overrun the buffer.
void AppendText(wchar_t* buffer, size_t capacity, const wchar_t* suffix) {
    size_t length = std::wcslen(buffer);
    while (*suffix != 0 && length + 1 < capacity) buffer[length++] = *suffix++;
    buffer[length] = 0;
}

void ShowTitle(HWND window) {
    wchar_t title[TEXT_UNITS];
    if (FormatMainTitle(title)) SetWindowTextW(window, title);
}

void ShowProvisioningFields(HWND window) {
    ShowWindow(GetDlgItem(window, IDC_TXID_LABEL), SW_SHOW);
    ShowWindow(GetDlgItem(window, IDC_TXID), SW_SHOW);
    ShowNextTxid();
    for (int id : PROVISIONING_FIELDS_AFTER_TXID) ShowWindow(GetDlgItem(window, id), SW_SHOW);
    SetDlgItemInt(window, IDC_COMPANY_CODE, CompanyCode, FALSE);
    CheckDlgButton(window, IDC_HOPS16, BST_CHECKED);
}

void SetIcon(HWND window, WPARAM which, int widthMetric, int heightMetric) {
    HANDLE icon = LoadImageW(ProgramInstance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, GetSystemMetrics(widthMetric),
                             GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR);
    if (icon != nullptr) SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

void ShowImageVersion(HWND window) {
    wchar_t text[TEXT_UNITS];
    wsprintfW(text, L"%u.%u.%u", IMAGE_VERSION_MAJOR, IMAGE_VERSION_MINOR, IMAGE_VERSION_PATCH);
    SetDlgItemTextW(window, IDC_IMAGE_VERSION, text);
}

void CreateListColumns(HWND window) {
    SendDlgItemMessageW(window, IDC_DEVICE_LIST, LVM_SETVIEW, LV_VIEW_DETAILS, 0);
    int index = 0;
    for (const ListColumn& column : LIST_COLUMNS) {
        wchar_t header[TEXT_UNITS];
        if (LoadStringW(ProgramInstance, column.header, header, TEXT_UNITS) <= 0) header[0] = 0;
        LVCOLUMNW format = {};
        format.mask = LVCF_WIDTH | LVCF_TEXT;
        format.cx = column.width;
        format.pszText = header;
        SendDlgItemMessageW(window, IDC_DEVICE_LIST, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&format));
    }
}

INT_PTR OnInitDialog(HWND window) {
    // First: the monitor's messages and every message box name this window.
    MainWindow = window;
    ShowTitle(window);
    if (ProvisioningMode) ShowProvisioningFields(window);
    SetIcon(window, ICON_SMALL, SM_CXSMICON, SM_CYSMICON);
    SetIcon(window, ICON_BIG, SM_CXICON, SM_CYICON);
    ShowImageVersion(window);
    // Without the monitor no device can ever be listed; the dialog closes before it is shown. The monitor's
    // first messages wait until this handler has returned and the dialog's loop runs.
    if (!StartThread(MonitorThread, nullptr)) EndDialog(window, 0);
    CreateListColumns(window);
    return TRUE;  // the dialog manager sets the default focus
}

INT_PTR OnUpdate() {
    OnUpdatePressed();
    return TRUE;
}

INT_PTR OnCancel(HWND window) {
    // Close button and Escape meet the same rule as the close box.
    SendMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

INT_PTR OnCommand(HWND window, WORD command) {
    switch (command) {
    case IDOK: return OnUpdate();
    case IDCANCEL: return OnCancel(window);
    default: return FALSE;
    }
}

INT_PTR OnClose() {
    OnCloseRequested();
    return TRUE;
}

// A dialog procedure answers through DWLP_MSGRESULT; FALSE asks the system not to end the session.
INT_PTR OnQueryEndSession(HWND window) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, EndSessionAllowed() ? TRUE : FALSE);
    return TRUE;
}

INT_PTR OnDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return HandleDeviceMessage(message, wParam, lParam) ? TRUE : FALSE;
}

}  // namespace

bool FormatMainTitle(wchar_t* title) {
    if (LoadStringW(ProgramInstance, IDS_TITLE, title, TEXT_UNITS) <= 0) return false;
    if (ImageFromFile) AppendText(title, TEXT_UNITS, L" (*)");
    if (ProvisioningMode) AppendText(title, TEXT_UNITS, L" (!)");
    return true;
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog(window);
    case WM_COMMAND: return OnCommand(window, LOWORD(wParam));
    case WM_CLOSE: return OnClose();
    case WM_QUERYENDSESSION: return OnQueryEndSession(window);
    case UM_ADD_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    case UM_SET_STATUS: return OnDeviceMessage(message, wParam, lParam);
    case UM_GET_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    case UM_REMOVE_DEVICE: return OnDeviceMessage(message, wParam, lParam);
    default: return FALSE;
    }
}
