// The frequency-hopping table of a transmitter, derived from its ID alone: 16 channels written twice, or 32.
#pragma once

#include <cstdint>

struct HopTable {
    uint8_t channels[32];
};

HopTable GenerateHopTable16(uint32_t txid);
HopTable GenerateHopTable32(uint32_t txid);
