#include "provision/hop_table.h"

namespace {

// A 64-bit linear congruential sequence, seeded with the ID plus an offset and warmed up before its first
// draw; the low 32 bits of each draw pick one of 135 candidate channels from 16 up.
constexpr uint64_t HOP_MULTIPLIER = 6364136223846793005ull;
constexpr uint64_t HOP_INCREMENT = 1442695040888963407ull;
constexpr uint64_t HOP_SEED_OFFSET = 0x0EAAD3453135143Bull;
constexpr uint32_t HOP_WARMUP_STEPS = 10;
constexpr uint32_t HOP_CANDIDATES = 135;
constexpr uint32_t HOP_CHANNEL_BASE = 16;
// A candidate is refused within this many of a chosen one, and exactly this far from one.
constexpr uint32_t HOP_SPACING_16 = 3;
constexpr uint32_t HOP_SPACING_32 = 1;
constexpr uint32_t HOP_PAIR_DISTANCE = 32;

uint64_t Step(uint64_t state) { return state * HOP_MULTIPLIER + HOP_INCREMENT; }

bool Acceptable(const bool* chosen, uint32_t index, uint32_t spacing) {
    // The window is clamped to the candidates so that no flag outside them is read.
    const uint32_t low = index >= spacing ? index - spacing : 0;
    const uint32_t high = index + spacing <= HOP_CANDIDATES - 1 ? index + spacing : HOP_CANDIDATES - 1;
    for (uint32_t i = low; i <= high; ++i) {
        if (chosen[i]) return false;
    }
    if (index >= HOP_PAIR_DISTANCE && chosen[index - HOP_PAIR_DISTANCE]) return false;
    if (index + HOP_PAIR_DISTANCE <= HOP_CANDIDATES - 1 && chosen[index + HOP_PAIR_DISTANCE]) return false;
    return true;
}

HopTable GenerateHopTable(uint32_t txid, bool use32Hops) {
    const uint32_t wanted = use32Hops ? 32 : 16;
    const uint32_t spacing = use32Hops ? HOP_SPACING_32 : HOP_SPACING_16;

    uint64_t state = uint64_t(txid) + HOP_SEED_OFFSET;
    for (uint32_t i = 0; i < HOP_WARMUP_STEPS; ++i) state = Step(state);

    HopTable table = {};
    bool chosen[HOP_CANDIDATES] = {};
    uint32_t count = 0;
    // Always ends: fewer than 16 (or 34) chosen indices can never block every candidate, and the low half
    // of the state runs through all 2^32 values before repeating.
    while (count < wanted) {
        state = Step(state);
        const uint32_t index = uint32_t(state) % HOP_CANDIDATES;
        if (!Acceptable(chosen, index, spacing)) continue;
        chosen[index] = true;
        const uint8_t channel = uint8_t(index + HOP_CHANNEL_BASE);
        table.channels[count] = channel;
        if (!use32Hops) table.channels[count + 16] = channel;
        ++count;
    }
    return table;
}

}  // namespace

HopTable GenerateHopTable16(uint32_t txid) { return GenerateHopTable(txid, false); }
HopTable GenerateHopTable32(uint32_t txid) { return GenerateHopTable(txid, true); }
