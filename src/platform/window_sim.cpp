/*
 * Gives messages sent to the main window to one replaceable hook, answering 0 when none is set.
 */
#include "platform/platform.h"
#include "platform/window_sim.h"

#include <atomic>

namespace {
std::atomic<SimMessageHook> MessageHook{nullptr};
}

void SimSetMessageHook(SimMessageHook hook) { MessageHook = hook; }

intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Read once, so a hook removed meanwhile is not called as null.
    SimMessageHook hook = MessageHook;
    return hook ? hook(message, wParam, lParam) : 0;
}
