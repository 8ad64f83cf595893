#include "app/main_window_win32.h"

#include "app/main_window.h"
#include "common/messages.h"
#include "platform/window_win32.h"
#include "res/resource.h"

namespace {

INT_PTR OnInitDialog(HWND window) {
    // Any program on the desktop can send the dialog its initialisation again: only the first is taken.
    if (MainWindow != nullptr) return FALSE;
    // First: the monitor's messages and every message box name this window.
    MainWindow = window;
    MainWindowProcedure(WINDOW_INIT);
    return TRUE;  // the dialog manager sets the default focus
}

INT_PTR OnCommand(WORD command) {
    switch (command) {
    case IDOK: return MainWindowProcedure(WINDOW_UPDATE_PRESSED);
    case IDCANCEL: return MainWindowProcedure(WINDOW_CLOSE_PRESSED);
    case IDC_AUTO_START: return MainWindowProcedure(WINDOW_AUTO_START_CLICKED);
    default: return FALSE;
    }
}

// A dialog procedure answers through DWLP_MSGRESULT; FALSE asks the system not to end the session.
INT_PTR OnQueryEndSession(HWND window) {
    const bool allowed = MainWindowProcedure(WINDOW_QUERY_END_SESSION) != 0;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, allowed ? TRUE : FALSE);
    return TRUE;
}

// The timer fires once: stopped as it arrives; the window starts it again while a hold remains.
INT_PTR OnTimer(HWND window, WPARAM timer) {
    if (timer != HOLD_TIMER_ID) return FALSE;
    KillTimer(window, timer);
    return MainWindowProcedure(WINDOW_HOLD_TIMER);
}

}  // namespace

// Only a translation: the system's messages become the window's portable events, and the engine's pass by
// their number, which is all they carry; MainWindowProcedure is the map of what each one does.
INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog(window);
    case WM_COMMAND: return OnCommand(LOWORD(wParam));
    case WM_CLOSE: return MainWindowProcedure(WINDOW_CLOSE_REQUESTED);
    case WM_QUERYENDSESSION: return OnQueryEndSession(window);
    case WM_TIMER: return OnTimer(window, wParam);
    default: return IsEngineMessage(message) ? MainWindowProcedure(message) : FALSE;
    }
}
