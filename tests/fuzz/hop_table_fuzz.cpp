// The hop table over any transmitter ID, in both forms: it must end, and every table must keep the channel
// rules (16..150, distinct, spaced, never 32 apart; the 16-hop form written twice). A second generator,
// written separately below from the same rules, must give the same table.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "provision/hop_table.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

HopTable Model(uint32_t txid, bool use32Hops) {
    const int wanted = use32Hops ? 32 : 16;
    const int spacing = use32Hops ? 1 : 3;
    uint64_t state = uint64_t(txid) + 0x0EAAD3453135143Bull;
    auto step = [&state] { state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full; };
    for (int i = 0; i < 10; ++i) step();
    std::set<int> chosen;
    HopTable table = {};
    int count = 0;
    while (count < wanted) {
        step();
        const int index = int(uint32_t(state) % 135u);
        bool refused = false;
        for (int other : chosen)
            if ((other >= index - spacing && other <= index + spacing) || other == index - 32 || other == index + 32)
                refused = true;
        if (refused) continue;
        chosen.insert(index);
        table.channels[count] = uint8_t(index + 16);
        if (!use32Hops) table.channels[count + 16] = uint8_t(index + 16);
        ++count;
    }
    return table;
}

void CheckRules(const HopTable& table, bool use32Hops) {
    const int distinct = use32Hops ? 32 : 16;
    const int minimumGap = use32Hops ? 2 : 4;
    for (int i = 0; i < distinct; ++i) {
        const int a = table.channels[i];
        Check(a >= 16 && a <= 150);
        for (int j = i + 1; j < distinct; ++j) {
            const int gap = std::abs(a - int(table.channels[j]));
            Check(gap >= minimumGap);
            Check(gap != 32);
        }
    }
    if (!use32Hops)
        for (int i = 0; i < 16; ++i) Check(table.channels[16 + i] == table.channels[i]);
}

bool SameTable(const HopTable& a, const HopTable& b) {
    for (int i = 0; i < 32; ++i)
        if (a.channels[i] != b.channels[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t txid = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                          uint32_t(data[3]) << 24;
    for (bool use32Hops : {false, true}) {
        HopTrace trace;
        const HopTable table = GenerateHopTableTraced(txid, use32Hops, &trace);
        CheckRules(table, use32Hops);
        Check(trace.firstState == uint64_t(txid) + HOP_SEED_OFFSET);
        Check(trace.draws >= (use32Hops ? 32u : 16u));
        Check(SameTable(table, use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid)));
        Check(SameTable(table, Model(txid, use32Hops)));
    }
    return 0;
}
