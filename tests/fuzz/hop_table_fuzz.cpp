// The hop table over any transmitter ID, in both forms: it must end, and every table must keep the channel
// rules (16..150, distinct, spaced, never 32 apart; the 16-hop form written twice). A second generator,
// written separately from the same rules (tests/native/provision/hop_table_model.h), must give the same table.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "provision/hop_table.h"
#include "tests/native/provision/hop_table_model.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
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
        const HopTable table = use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid);
        CheckRules(table, use32Hops);
        HopModelSteps steps;
        Check(SameTable(table, HopTableModel(txid, use32Hops, &steps)));
        Check(steps.firstState == uint64_t(txid) + 0x0EAAD3453135143Bull);
        Check(steps.draws >= (use32Hops ? 32u : 16u));
    }
    return 0;
}
