/*
 * Carries out the portable code's window requests as Win32 calls on one dialog and its controls.
 * ProgramInstance must be set before an icon or string is loaded, and MainWindow before the
 * functions that address the dialog. Beyond these two handles no state is kept here: texts, check
 * marks and modified marks live in the controls themselves. Messages are sent, not posted, so a
 * caller on another thread waits for the UI thread and must not hold a lock that thread may want.
 */
#include <windows.h>
#include <commctrl.h>

#include "platform/window.h"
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
    // Returns only after the list has handled the message, so the callers' structures can live on
    // their stacks.
    return SendDlgItemMessageW(MainWindow, IDC_DEVICE_LIST, message, wParam, lParam);
}

void SetIcon(WPARAM which, int widthMetric, int heightMetric) {
    // Loaded at the exact size the system uses for this kind of icon, which avoids a blurred
    // rescaling.
    HANDLE icon = LoadImageW(ProgramInstance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, GetSystemMetrics(widthMetric),
                             GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR);
    // A null icon would remove the present one, so a failed load leaves the window as it is.
    // WM_SETICON takes no copy, hence the icon is not destroyed here.
    if (icon != nullptr) SendMessageW(MainWindow, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

// The dialog manager scales the dialog with the display's DPI, by its font; a list column is set in
// pixels and must be scaled alike. The program is aware of the system's DPI, which is what it gets here.
int ScaledToDisplay(uint32_t pixelsAt96Dpi) {
    HDC screen = GetDC(MainWindow);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ReleaseDC(MainWindow, screen);
    // At 144 DPI a width of 100 becomes 150. Without a usable DPI the width stays unscaled.
    return dpi > 0 ? MulDiv(int(pixelsAt96Dpi), dpi, 96) : int(pixelsAt96Dpi);
}

}  // namespace

intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return SendMessageW(MainWindow, message, wParam, lParam);
}

// Only marks the dialog as ending; the window goes once the dialog procedure has returned to the
// system.
void EndMainDialog() { EndDialog(MainWindow, 0); }

void RequestMainWindowClose() { SendMessageW(MainWindow, WM_CLOSE, 0, 0); }

// Windows accepts both calls only from the thread that created the window. The text is merely the
// reason shown to the user; refusing the end of the session is the answer to WM_QUERYENDSESSION.
void SetSessionHeld(bool held) {
    if (held)
        ShutdownBlockReasonCreate(MainWindow, L"Transmitters are being updated.");
    else
        ShutdownBlockReasonDestroy(MainWindow);
}

// The fixed identifier makes a second call replace the running timer. SetTimer by itself keeps
// ticking every `ms` until the timer is killed.
bool StartHoldTimer(uint32_t ms) { return SetTimer(MainWindow, HOLD_TIMER_ID, ms, nullptr) != 0; }

void SetMainWindowTitle(const char16_t* title) { SetWindowTextW(MainWindow, Wide(title)); }

void ShowMainWindowIcons() {
    SetIcon(ICON_SMALL, SM_CXSMICON, SM_CYSMICON);
    SetIcon(ICON_BIG, SM_CXICON, SM_CYICON);
}

void ShowControl(int controlId) { ShowWindow(GetDlgItem(MainWindow, controlId), SW_SHOW); }

void SetFieldText(int controlId, const char16_t* text) { SetDlgItemTextW(MainWindow, controlId, Wide(text)); }

void CheckButton(int controlId) { CheckDlgButton(MainWindow, controlId, BST_CHECKED); }

// Having an owner, the box keeps the main window disabled until it is closed.
void ShowFailureMessage(const char16_t* text, const char16_t* caption) {
    MessageBoxW(MainWindow, Wide(text), Wide(caption), MB_OK | MB_ICONERROR);
}

void ShowWarningMessage(const char16_t* text, const char16_t* caption) {
    MessageBoxExW(MainWindow, Wide(text), Wide(caption), MB_OK, WARNING_LANGUAGE);
}

void ListUseDetailsView() { SendToList(LVM_SETVIEW, LV_VIEW_DETAILS, 0); }

void ListAddColumn(uint32_t index, const char16_t* header, uint32_t width) {
    LVCOLUMNW format = {};
    // The mask names the fields the list reads; the others are ignored.
    format.mask = LVCF_WIDTH | LVCF_TEXT;
    format.cx = ScaledToDisplay(width);
    // The structure serves reading and writing alike and so wants a non-const pointer; an
    // insertion only reads the text.
    format.pszText = const_cast<wchar_t*>(Wide(header));
    SendToList(LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&format));
}

void ListInsertRow(uint32_t row, const char16_t* path) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = int(row);
    item.iSubItem = 0;
    item.pszText = const_cast<wchar_t*>(Wide(path));
    SendToList(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// The row must have been inserted before: setting a cell creates none, and a failure goes
// unreported.
void ListSetCell(uint32_t row, uint32_t column, const char16_t* text) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = int(row);
    item.iSubItem = int(column);
    item.pszText = const_cast<wchar_t*>(Wide(text));
    SendToList(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Rows below move up by one, so after deleting row 1 the former row 2 answers to 1.
void ListDeleteRow(uint32_t row) { SendToList(LVM_DELETEITEM, row, 0); }

bool GetFieldNumber(int controlId, uint32_t* value) {
    BOOL translated = FALSE;
    const UINT number = GetDlgItemInt(MainWindow, controlId, &translated, FALSE);
    // The number is 0 on failure too, and only this flag tells an empty field from a typed 0. On
    // failure `*value` keeps what it had.
    if (!translated) return false;
    *value = number;
    return true;
}

void SetFieldNumber(int controlId, uint32_t value) {
    SetDlgItemInt(MainWindow, controlId, value, FALSE);
    // Cleared after the text is set, so that FieldModified reports only what is typed from now on.
    ClearFieldModified(controlId);
}

bool FieldModified(int controlId) { return SendDlgItemMessageW(MainWindow, controlId, EM_GETMODIFY, 0, 0) != 0; }

void ClearFieldModified(int controlId) { SendDlgItemMessageW(MainWindow, controlId, EM_SETMODIFY, FALSE, 0); }

bool IsButtonChecked(int controlId) {
    // A button in the indeterminate state counts as not checked.
    return SendDlgItemMessageW(MainWindow, controlId, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity) {
    // Given a size of 0, LoadStringW would store a pointer to the resource in the buffer instead
    // of copying text.
    if (capacity == 0) return false;
    buffer[0] = 0;
    // A string too long is cut to capacity - 1 units and still counts as loaded; a missing or
    // empty entry gives false and an empty buffer.
    return LoadStringW(ProgramInstance, id, Wide(buffer), int(capacity)) > 0;
}
