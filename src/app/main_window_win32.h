// The main dialog's procedure, run by start-up as a modal dialog on the main thread.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The main window's title in the current mode (TEXT_UNITS units); false when the string does not load.
bool FormatMainTitle(wchar_t* title);
