// The benchmarks' plain build: every pause is what the system's Sleep gives, nothing more, in place of the
// program's paced pauses (src/platform/pause_win32.cpp).
#include <windows.h>

#include "platform/system.h"
#include "platform/system_win32.h"

void SleepMs(uint32_t ms) { Sleep(ms); }

// Sleep alone never raises the timer resolution.
void RestoreTimerResolution() {}
