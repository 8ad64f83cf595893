// A second hop table generator, written from the rules apart from the program's: a 64-bit linear
// congruential sequence seeded with the ID plus a fixed offset and warmed up by ten steps; each draw's low
// 32 bits modulo 135 pick a candidate, taken as channel candidate + 16 unless a candidate already taken lies
// within the spacing of it (3 for 16 hops, 1 for 32) or exactly 32 away. The tests hold the program's tables
// against it, and read its inner steps against the worked example.
#pragma once

#include <cstdint>

#include "provision/hop_table.h"

constexpr uint32_t HOP_MODEL_DRAWS_KEPT = 16;

struct HopModelSteps {
    uint64_t firstState = 0;                     // the ID plus the seed offset
    uint64_t warmState = 0;                      // after the warm-up, before the first draw
    uint32_t draws = 0;                          // taken or not
    uint32_t drawnLow[HOP_MODEL_DRAWS_KEPT] = {};  // the low 32 bits of the first draws
};

inline HopTable HopTableModel(uint32_t txid, bool use32Hops, HopModelSteps* steps = nullptr) {
    const int wanted = use32Hops ? 32 : 16;
    const int spacing = use32Hops ? 1 : 3;
    uint64_t state = uint64_t(txid) + 0x0EAAD3453135143Bull;
    if (steps) steps->firstState = state;
    auto step = [&state] { state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full; };
    for (int i = 0; i < 10; ++i) step();
    if (steps) steps->warmState = state;
    // Candidates 0 to 134, with room on both sides for the distances looked at.
    bool taken[32 + 135 + 32] = {};
    auto isTaken = [&taken](int candidate) { return taken[candidate + 32]; };
    HopTable table = {};
    int count = 0;
    while (count < wanted) {
        step();
        if (steps) {
            if (steps->draws < HOP_MODEL_DRAWS_KEPT) steps->drawnLow[steps->draws] = uint32_t(state);
            ++steps->draws;
        }
        const int candidate = int(uint32_t(state) % 135u);
        bool refused = isTaken(candidate - 32) || isTaken(candidate + 32);
        for (int distance = -spacing; distance <= spacing; ++distance) refused = refused || isTaken(candidate + distance);
        if (refused) continue;
        taken[candidate + 32] = true;
        table.channels[count] = uint8_t(candidate + 16);
        if (!use32Hops) table.channels[count + 16] = uint8_t(candidate + 16);
        ++count;
    }
    return table;
}
