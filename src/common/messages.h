// The window messages by which the monitor and the workers wake the main window, and the window's own
// events as each platform hands them to the portable main window.
#pragma once

#include <cstdint>

#include "common/report.h"

// The engine's messages, each sent synchronously after its sender has queued a record of that kind
// (update/engine_channel.h). Any program on the desktop can send these numbers, so they carry nothing: the
// window takes each as a wake and handles what the engine has queued, whatever the number and parameters.
constexpr uint32_t UM_ADD_DEVICE = 0x8000;     // the monitor lists a device
constexpr uint32_t UM_SET_STATUS = 0x8001;     // a worker's progress or outcome
constexpr uint32_t UM_GET_DEVICE = 0x8002;     // a worker asks for its entry
constexpr uint32_t UM_REMOVE_DEVICE = 0x8003;  // a worker lets its row go
constexpr uint32_t UM_DEVICE_LEFT = 0x8004;    // the monitor no longer finds a listed device on the bus
constexpr uint32_t UM_SET_TXID = 0x8005;       // a worker's job has been given its transmitter ID

// The window's own events, as each platform hands them to the portable main window. Numbers of this
// program's own, below the engine's messages.
constexpr uint32_t WINDOW_INIT = 1;               // the dialog is created, not yet shown
constexpr uint32_t WINDOW_UPDATE_PRESSED = 2;     // the Update button
constexpr uint32_t WINDOW_CLOSE_PRESSED = 3;      // the Close button or Escape
constexpr uint32_t WINDOW_CLOSE_REQUESTED = 4;    // the close box, or a request to close the window
constexpr uint32_t WINDOW_QUERY_END_SESSION = 5;  // may a restart or logoff go on? 1 lets it, 0 refuses
constexpr uint32_t WINDOW_HOLD_TIMER = 6;         // the window's timer (StartHoldTimer) has run out
constexpr uint32_t WINDOW_AUTO_START_CLICKED = 7;  // the check box "Start each transmitter when attached"

inline bool IsEngineMessage(uint32_t message) { return message >= UM_ADD_DEVICE && message <= UM_SET_TXID; }

// The word of a status: the percentage in the high 16 bits, the job state in the low 16.
inline uint32_t StatusWord(uint32_t percent, uint32_t state) { return percent << 16 | state; }
inline uint32_t StatusState(uint32_t statusWord) { return statusWord & 0xFFFF; }
inline uint32_t StatusPercent(uint32_t statusWord) { return statusWord >> 16; }
