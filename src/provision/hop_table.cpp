#include "provision/hop_table.h"

namespace {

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

}  // namespace

HopTable GenerateHopTableTraced(uint32_t txid, bool use32Hops, HopTrace* trace) {
    const uint32_t wanted = use32Hops ? 32 : 16;
    const uint32_t spacing = use32Hops ? HOP_SPACING_32 : HOP_SPACING_16;

    uint64_t state = uint64_t(txid) + HOP_SEED_OFFSET;
    if (trace) trace->firstState = state;
    for (uint32_t i = 0; i < HOP_WARMUP_STEPS; ++i) state = Step(state);
    if (trace) trace->warmState = state;

    HopTable table = {};
    bool chosen[HOP_CANDIDATES] = {};
    uint32_t count = 0;
    uint32_t draws = 0;
    // Always ends: fewer than 16 (or 34) chosen indices can never block every candidate, and the low half
    // of the state runs through all 2^32 values before repeating.
    while (count < wanted) {
        state = Step(state);
        const uint32_t low = uint32_t(state);
        if (trace && draws < HOP_TRACE_DRAWS) trace->drawnLow[draws] = low;
        ++draws;
        const uint32_t index = low % HOP_CANDIDATES;
        if (!Acceptable(chosen, index, spacing)) continue;
        chosen[index] = true;
        const uint8_t channel = uint8_t(index + HOP_CHANNEL_BASE);
        table.channels[count] = channel;
        if (!use32Hops) table.channels[count + 16] = channel;
        ++count;
    }
    if (trace) trace->draws = draws;
    return table;
}

HopTable GenerateHopTable16(uint32_t txid) { return GenerateHopTableTraced(txid, false, nullptr); }
HopTable GenerateHopTable32(uint32_t txid) { return GenerateHopTableTraced(txid, true, nullptr); }
