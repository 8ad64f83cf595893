// Test controls of the simulated main window (native build only).
#pragma once

#include <cstdint>

// While a hook is set, SendToMainWindow calls it on the sender's thread instead of handing the message to
// the headless window: unit tests of code that reports to the window use it to record what was sent.
typedef intptr_t (*SimMessageHook)(uint32_t message, uintptr_t wParam, intptr_t lParam);
void SimSetMessageHook(SimMessageHook hook);
