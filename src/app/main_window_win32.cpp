#include "app/main_window_win32.h"

#include "app/main_window.h"
#include "common/messages.h"
#include "platform/window_win32.h"

namespace {

INT_PTR OnInitDialog(HWND window) {
    // First: the monitor's messages and every message box name this window.
    MainWindow = window;
    MainWindowProcedure(WINDOW_INIT, 0, 0);
    return TRUE;  // the dialog manager sets the default focus
}

INT_PTR OnCommand(WORD command) {
    switch (command) {
    case IDOK: return MainWindowProcedure(WINDOW_UPDATE_PRESSED, 0, 0);
    case IDCANCEL: return MainWindowProcedure(WINDOW_CLOSE_PRESSED, 0, 0);
    default: return FALSE;
    }
}

// A dialog procedure answers through DWLP_MSGRESULT; FALSE asks the system not to end the session.
INT_PTR OnQueryEndSession(HWND window) {
    const bool allowed = MainWindowProcedure(WINDOW_QUERY_END_SESSION, 0, 0) != 0;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, allowed ? TRUE : FALSE);
    return TRUE;
}

}  // namespace

// The system's messages become the window's portable events; the engine's messages pass as they are.
INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog(window);
    case WM_COMMAND: return OnCommand(LOWORD(wParam));
    case WM_CLOSE: return MainWindowProcedure(WINDOW_CLOSE, 0, 0);
    case WM_QUERYENDSESSION: return OnQueryEndSession(window);
    case UM_ADD_DEVICE: return MainWindowProcedure(message, wParam, lParam);
    case UM_SET_STATUS: return MainWindowProcedure(message, wParam, lParam);
    case UM_GET_DEVICE: return MainWindowProcedure(message, wParam, lParam);
    case UM_REMOVE_DEVICE: return MainWindowProcedure(message, wParam, lParam);
    default: return FALSE;
    }
}
