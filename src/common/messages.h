// The window messages by which the monitor and the workers reach the main window. All are sent
// synchronously: the sender waits until the UI thread has handled the message.
#pragma once

#include <cstdint>

#include "common/report.h"

// Any program on the desktop can send these numbers, so no message carries an address: the entries pass
// through storage of this process that the sender fills or waits in before it sends.
constexpr uint32_t UM_ADD_DEVICE = 0x8000;     // take the entry the monitor offers; no parameters
constexpr uint32_t UM_SET_STATUS = 0x8001;     // wParam: (percent << 16) | state; lParam: device handle
constexpr uint32_t UM_GET_DEVICE = 0x8002;     // fill the waiting worker's copy; lParam: device handle
constexpr uint32_t UM_REMOVE_DEVICE = 0x8003;  // lParam: device handle

// The window's own events, as each platform hands them to the portable main window. Numbers of this
// program's own, below the engine's messages.
constexpr uint32_t WINDOW_INIT = 1;               // the dialog is created, not yet shown
constexpr uint32_t WINDOW_UPDATE_PRESSED = 2;     // the Update button
constexpr uint32_t WINDOW_CLOSE_PRESSED = 3;      // the Close button or Escape
constexpr uint32_t WINDOW_CLOSE = 4;              // the close box, or a request to close the window
constexpr uint32_t WINDOW_QUERY_END_SESSION = 5;  // may a restart or logoff go on? 1 lets it, 0 refuses

inline uintptr_t StatusWord(uint32_t percent, uint32_t state) { return uintptr_t(percent << 16 | state); }
inline intptr_t HandleParam(DeviceHandle handle) { return reinterpret_cast<intptr_t>(handle); }
inline DeviceHandle ParamHandle(intptr_t param) { return reinterpret_cast<DeviceHandle>(param); }
