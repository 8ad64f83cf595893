// The simulated window's procedure for the tests and benchmarks: the program's own main window. Each window
// the simulator opens stands for a new run of the program, which start-up begins with an empty table.
#pragma once

#include "app/main_window.h"
#include "sim/platform/window_sim.h"

inline void UseProgramWindow() {
    SimSetWindowStartUp(ResetMainWindow);
    SimSetWindowProcedure(MainWindowProcedure);
}
