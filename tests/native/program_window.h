// The simulated window's procedure for the tests and benchmarks: the program's own main window. Each window
// the simulator opens stands for a new run of the program, whose device table starts empty.
#pragma once

#include <cstdint>

#include "app/device_table.h"
#include "app/main_window.h"
#include "common/messages.h"
#include "sim/platform/window_sim.h"

inline intptr_t ProgramWindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WINDOW_INIT) ResetDeviceTable();
    return MainWindowProcedure(message, wParam, lParam);
}

inline void UseProgramWindow() { SimSetWindowProcedure(ProgramWindowProcedure); }
