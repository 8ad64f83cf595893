// The main window as the portable code sees it: messages sent to it, its message boxes, the device list, the
// provisioning fields and the string table. window_win32.cpp implements it on the dialog,
// sim/platform/window_sim.cpp on a headless window for the native tests.
#pragma once

#include <cstdint>

// Sends a message to the main window and waits until the UI thread has handled it.
intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
void EndMainDialog();
// Asks the main window to close, as its close box does, and waits until it has answered; the close rule
// decides.
void RequestMainWindowClose();
// While held, the system is told that a restart or logoff would cut short work that must not be cut short.
void SetSessionHeld(bool held);
// The window's one timer: WINDOW_HOLD_TIMER reaches the window once, about `ms` from now; starting it
// again replaces the wait. False when the system gives no timer.
bool StartHoldTimer(uint32_t ms);

// The window's frame and controls, set up at its initialisation.
void SetMainWindowTitle(const char16_t* title);
void ShowMainWindowIcons();  // the program's icon, small and big
void ShowControl(int controlId);  // a control hidden by the dialog template
void SetFieldText(int controlId, const char16_t* text);
void CheckButton(int controlId);

// Message boxes owned by the main window, shown on the calling thread until the operator closes them.
void ShowFailureMessage(const char16_t* text, const char16_t* caption);  // OK button, error icon
void ShowWarningMessage(const char16_t* text, const char16_t* caption);  // OK button, no icon, US English

// The device list: report view, five columns, one row per table entry.
void ListUseDetailsView();
void ListAddColumn(uint32_t index, const char16_t* header, uint32_t width);  // pixels at 96 DPI
void ListInsertRow(uint32_t row, const char16_t* path);
void ListSetCell(uint32_t row, uint32_t column, const char16_t* text);
void ListDeleteRow(uint32_t row);

// Provisioning fields of the main window.
bool GetFieldNumber(int controlId, uint32_t* value);  // false when the text is not an unsigned number
void SetFieldNumber(int controlId, uint32_t value);   // also clears the field's modified mark
bool FieldModified(int controlId);                    // typed into by the operator since last set
void ClearFieldModified(int controlId);               // the text stays; the modified mark goes
bool IsButtonChecked(int controlId);

// String table entry `id` into `buffer` (capacity units); false when it does not load.
bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity);
