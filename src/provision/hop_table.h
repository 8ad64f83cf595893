#pragma once

#include <cstdint>

struct HopTable {
    uint8_t channels[32];
};

HopTable GenerateHopTable16(uint32_t txid);
HopTable GenerateHopTable32(uint32_t txid);

// ---- hop_table_detail: the generator's inner workings, for tests only ---------------------------------

constexpr uint64_t HOP_MULTIPLIER = 6364136223846793005ull;
constexpr uint64_t HOP_INCREMENT = 1442695040888963407ull;
constexpr uint64_t HOP_SEED_OFFSET = 0x0EAAD3453135143Bull;
constexpr uint32_t HOP_WARMUP_STEPS = 10;
constexpr uint32_t HOP_CANDIDATES = 135;
constexpr uint32_t HOP_CHANNEL_BASE = 16;
constexpr uint32_t HOP_PAIR_DISTANCE = 32;
constexpr uint32_t HOP_SPACING_16 = 3;
constexpr uint32_t HOP_SPACING_32 = 1;

constexpr uint32_t HOP_TRACE_DRAWS = 16;

// What one table's generation went through.
struct HopTrace {
    uint64_t firstState;                 // the ID plus the seed offset
    uint64_t warmState;                  // after the warm-up steps, before the first draw
    uint32_t draws;                      // draws taken, accepted or not
    uint32_t drawnLow[HOP_TRACE_DRAWS];  // low 32 bits of the state of each of the first draws
};

// The generator behind both public forms; `trace` may be null.
HopTable GenerateHopTableTraced(uint32_t txid, bool use32Hops, HopTrace* trace);
