#include <windows.h>
#include <commctrl.h>

#include "platform/platform.h"
#include "platform/window_win32.h"
#include "res/resource.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

HINSTANCE ProgramInstance = nullptr;
HWND MainWindow = nullptr;

namespace {

// US English, so that the monitor's warnings carry English buttons whatever the system language.
constexpr WORD WARNING_LANGUAGE = 0x409;

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

LRESULT SendToList(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageW(MainWindow, IDC_DEVICE_LIST, message, wParam, lParam);
}

}  // namespace

intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return SendMessageW(MainWindow, message, wParam, lParam);
}

void EndMainDialog() { EndDialog(MainWindow, 0); }

void SetSessionHeld(bool held) {
    if (held)
        ShutdownBlockReasonCreate(MainWindow, L"Transmitters are being updated.");
    else
        ShutdownBlockReasonDestroy(MainWindow);
}

void ShowFailureMessage(const char16_t* text, const char16_t* caption) {
    MessageBoxW(MainWindow, Wide(text), Wide(caption), MB_OK | MB_ICONERROR);
}

void ShowWarningMessage(const char16_t* text, const char16_t* caption) {
    MessageBoxExW(MainWindow, Wide(text), Wide(caption), MB_OK, WARNING_LANGUAGE);
}

void ListInsertRow(uint32_t row, const char16_t* path) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = int(row);
    item.iSubItem = 0;
    item.pszText = const_cast<wchar_t*>(Wide(path));
    SendToList(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void ListSetCell(uint32_t row, uint32_t column, const char16_t* text) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = int(row);
    item.iSubItem = int(column);
    item.pszText = const_cast<wchar_t*>(Wide(text));
    SendToList(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void ListDeleteRow(uint32_t row) { SendToList(LVM_DELETEITEM, row, 0); }

bool GetFieldNumber(int controlId, uint32_t* value) {
    BOOL translated = FALSE;
    const UINT number = GetDlgItemInt(MainWindow, controlId, &translated, FALSE);
    if (!translated) return false;
    *value = number;
    return true;
}

void SetFieldNumber(int controlId, uint32_t value) {
    SetDlgItemInt(MainWindow, controlId, value, FALSE);
    ClearFieldModified(controlId);
}

bool FieldModified(int controlId) { return SendDlgItemMessageW(MainWindow, controlId, EM_GETMODIFY, 0, 0) != 0; }

void ClearFieldModified(int controlId) { SendDlgItemMessageW(MainWindow, controlId, EM_SETMODIFY, FALSE, 0); }

bool IsButtonChecked(int controlId) {
    return SendDlgItemMessageW(MainWindow, controlId, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity) {
    if (capacity == 0) return false;
    buffer[0] = 0;
    return LoadStringW(ProgramInstance, id, Wide(buffer), int(capacity)) > 0;
}
