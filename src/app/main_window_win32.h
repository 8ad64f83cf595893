// The main dialog's procedure, run by start-up as a modal dialog on the main thread.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
