// Time, threads and the transmitter-ID lock. system_win32.cpp implements them with the real calls,
// sim/platform/system_sim.cpp with a virtual clock and tracked threads for the native tests.
#pragma once

#include <cstdint>

uint32_t GetTicks();          // 32-bit millisecond clock; wraps
void SleepMs(uint32_t ms);    // never shorter than asked, and not much longer

typedef uint32_t (*ThreadRoutine)(void* argument);

// Starts a detached thread running at once; the caller keeps no handle to it.
bool StartThread(ThreadRoutine routine, void* argument);

bool CreateTxidMutex();
void LockTxid();    // waits without a time-out
void UnlockTxid();

// The lock of the main window's queue of engine records (update/engine_channel.cpp), for the life of the
// process: held only for moments, never across a wait or a message to another thread.
void LockEngineQueue();
void UnlockEngineQueue();

// The lock of the devices the monitor has listed (update/attached_devices.cpp), alike.
void LockAttachedDevices();
void UnlockAttachedDevices();
