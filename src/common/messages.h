// The window messages by which the monitor and the workers reach the main window. All are sent
// synchronously: the sender waits until the UI thread has handled the message.
#pragma once

#include <cstdint>

#include "common/report.h"

constexpr uint32_t UM_ADD_DEVICE = 0x8000;     // lParam: address of the sender's DeviceEntry
constexpr uint32_t UM_SET_STATUS = 0x8001;     // wParam: (percent << 16) | state; lParam: device handle
constexpr uint32_t UM_GET_DEVICE = 0x8002;     // wParam: address of the sender's DeviceEntry; lParam: device handle
constexpr uint32_t UM_REMOVE_DEVICE = 0x8003;  // lParam: device handle

constexpr uint32_t WINDOW_CLOSE_MESSAGE = 0x0010;        // WM_CLOSE
constexpr uint32_t WINDOW_QUERY_END_SESSION = 0x0011;    // WM_QUERYENDSESSION: may a restart or logoff go on?

inline uintptr_t StatusWord(uint32_t percent, uint32_t state) { return uintptr_t(percent << 16 | state); }
inline intptr_t HandleParam(DeviceHandle handle) { return reinterpret_cast<intptr_t>(handle); }
inline DeviceHandle ParamHandle(intptr_t param) { return reinterpret_cast<DeviceHandle>(param); }
