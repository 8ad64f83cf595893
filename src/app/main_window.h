// The main window's logic, the same on every platform: its initialisation, and the one map from its events
// and the engine's messages to their handlers. Each platform's window hands its own messages over as the
// portable events of common/messages.h, and the engine's messages by their number alone: none carries
// anything.
#pragma once

#include <cstdint>

// Handles one event or engine message on the UI thread; 1 when it was handled, 0 when it is not the
// window's (or a second initialisation, which is refused). The platform's window sets MainWindow before
// it hands over WINDOW_INIT.
intptr_t MainWindowProcedure(uint32_t event);

// Before the dialog opens: an empty table, no row held, not yet initialised. Start-up calls it once; the
// tests at every run of the program they simulate.
void ResetMainWindow();

// The main window's title in the current mode (TEXT_UNITS units); false when the string does not load.
bool FormatMainTitle(char16_t* title);
