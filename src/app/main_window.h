// The main window's logic, the same on every platform: its initialisation, the routing of its events and
// of the engine's messages, and the provisioning fields. Each platform's window hands its own messages over
// as the portable events of common/messages.h; the engine's messages arrive as they were sent.
#pragma once

#include <cstdint>

// Handles one event or engine message on the UI thread; 1 when it was handled, 0 when it is not the
// window's (or a second initialisation, which is refused). The platform's window sets MainWindow before
// it hands over WINDOW_INIT.
intptr_t MainWindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam);

// Before the dialog opens: an empty table, no row held, not yet initialised. Start-up calls it once; the
// tests at every run of the program they simulate.
void ResetMainWindow();

// The main window's title in the current mode (TEXT_UNITS units); false when the string does not load.
bool FormatMainTitle(char16_t* title);

// The provisioning fields (UI thread): Update takes over what the operator entered; after every outcome
// the ID field shows the next ID.
void ReadProvisioningInputs();
void ShowNextTxid();
