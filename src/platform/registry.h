// The one stored value, the next transmitter ID. registry_win32.cpp keeps it in the user's registry,
// sim/platform/registry_sim.cpp in memory for the native tests.
#pragma once

#include <cstdint>

// False when the value is absent or unusable (not a 4-byte REG_DWORD, key not openable).
bool ReadStoredTxid(uint32_t* value);
// Creates the key when missing; failures are silent.
void WriteStoredTxid(uint32_t value);
