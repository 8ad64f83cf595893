// The Windows program's two handles that the window side of the seam works with.
#pragma once

#include <windows.h>

extern HINSTANCE ProgramInstance;  // every resource is loaded from it; set first thing at start-up
extern HWND MainWindow;            // the main dialog; set first thing at its initialisation, then fixed

// The identifier of the window's one timer (StartHoldTimer), as its WM_TIMER carries it.
constexpr UINT_PTR HOLD_TIMER_ID = 1;
