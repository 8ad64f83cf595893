// The stored values: the next transmitter ID, and the last ID of the station's block when one is set.
// registry_win32.cpp keeps them in the user's registry, sim/platform/registry_sim.cpp in memory for the
// native tests.
#pragma once

#include <cstdint>

// False when the value is absent or unusable (not a 4-byte REG_DWORD, key not openable).
bool ReadStoredTxid(uint32_t* value);
// The same rules. The program never writes it: a station's block is set by whoever sets up the station.
bool ReadStoredTxidLast(uint32_t* value);
// Creates the key when missing, stores the value and flushes the key to disk before it returns, so that
// a power cut straight after cannot bring back an ID already handed out. Failures are silent.
void WriteStoredTxid(uint32_t value);
