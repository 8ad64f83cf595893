/*
 * Holds the program's hop tables against three references: a worked example for one ID, the
 * independent generator HopTableModel, and the channel rules themselves. The example first pins
 * the model's inner steps, which the program's functions do not expose, and then both tables. Edge
 * IDs and a large sweep of IDs then compare program and model byte for byte, with Violation
 * checking each swept table without relying on the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "provision/hop_table.h"
#include "provision/hop_table_model.h"

namespace {

// Widens the bytes to numbers, so tables compare with plain lists and a failure prints channels
// instead of characters.
std::vector<uint32_t> Channels(const HopTable& table, uint32_t count) {
    return std::vector<uint32_t>(table.channels, table.channels + count);
}

TEST(HopTable, WorkedExampleForId1000) {
    // Draw 1: 2089157696 modulo 135 is 26, plus 16 gives channel 42. Draw 8 gives 50, refused
    // because 18 is taken and lies exactly 32 below; draw 10 repeats 59. Draw 12 gives 120, which
    // is too close to 118 for 16 hops but accepted for 32, where the two tables part.
    const std::vector<uint32_t> firstDraws = {2089157696u, 3495035023u, 190024562u,  1755222617u,
                                              2679005684u, 4272604467u, 1575974982u, 266887069u,
                                              1292907240u, 227118103u,  4067920474u, 577730849u};
    const std::vector<uint32_t> table16 = {42, 59, 63, 18, 90, 148, 118, 106, 96, 81, 51, 110, 100, 36, 47, 143};
    const std::vector<uint32_t> table32 = {42, 59, 63, 18, 90, 148, 118, 106, 120, 96, 81, 57, 65, 51, 110, 100,
                                           36, 47, 21, 145, 143, 141, 44, 24, 85, 73, 133, 54, 137, 108, 93, 115};
    struct Case {
        const char* name;
        bool use32Hops;
        // Counts refused draws too: 32 draws yield 16 channels in the first case, 60 yield 32 in
        // the second.
        uint32_t draws;
        std::vector<uint32_t> channels;  // all 32 bytes
    };
    // A 16-hop table fills its 32 bytes by holding the same sequence twice.
    std::vector<uint32_t> twice16 = table16;
    twice16.insert(twice16.end(), table16.begin(), table16.end());
    const Case cases[] = {
        {"16 hops", false, 32, twice16},
        {"32 hops", true, 60, table32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model's steps are the worked example's; the program's table is the model's and the example's.
        HopModelSteps steps;
        const HopTable modelled = HopTableModel(1000, c.use32Hops, &steps);
        EXPECT_EQ(steps.firstState, 0x0EAAD34531351823ull);
        EXPECT_EQ(steps.warmState, 0x5D0A990E73DE0D55ull);
        EXPECT_EQ(std::vector<uint32_t>(steps.drawnLow, steps.drawnLow + 12), firstDraws);
        EXPECT_EQ(steps.draws, c.draws);
        EXPECT_EQ(Channels(modelled, 32), c.channels);

        const HopTable table = c.use32Hops ? GenerateHopTable32(1000) : GenerateHopTable16(1000);
        EXPECT_EQ(Channels(table, 32), c.channels);
    }
}

TEST(HopTable, EdgeIdsStartAsTheGeneratorDictates) {
    struct Case {
        uint32_t txid;
        uint32_t second16;  // second channel of the 16-hop table
    };
    const Case cases[] = {{0, 116}, {1, 51}, {4294967295u, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.txid);
        const HopTable table16 = GenerateHopTable16(c.txid);
        const HopTable table32 = GenerateHopTable32(c.txid);
        EXPECT_EQ(table16.channels[0], 29);
        EXPECT_EQ(table16.channels[1], c.second16);
        EXPECT_EQ(table32.channels[0], 29);
        // The model seeds with the ID zero-extended; the program's tables are the model's.
        HopModelSteps steps;
        EXPECT_EQ(Channels(HopTableModel(c.txid, false, &steps), 32), Channels(table16, 32));
        // The tables could not show this: the low 32 bits of each state depend only on the low 32
        // bits of the seed, so extending the ID's sign would give the same channels.
        EXPECT_EQ(steps.firstState, uint64_t(c.txid) + 0x0EAAD3453135143Bull) << "the ID is zero-extended";
        EXPECT_EQ(Channels(HopTableModel(c.txid, true), 32), Channels(table32, 32));
    }
}

// Checks one table's rules; returns an empty string when it holds them.
std::string Violation(const HopTable& table, bool use32Hops) {
    const uint32_t count = use32Hops ? 32 : 16;
    // One more than the spacing within which a candidate is refused: with 16 hops 59 and 63 may
    // stand together, 59 and 62 may not.
    const uint32_t minimumGap = use32Hops ? 2 : 4;
    bool present[151] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t channel = table.channels[i];
        // Must come before the lookup, as present has entries up to 150 only.
        if (channel < 16 || channel > 150) return "channel out of range at byte " + std::to_string(i);
        if (present[channel]) return "channel repeated at byte " + std::to_string(i);
        present[channel] = true;
    }
    for (uint32_t channel = 16; channel <= 150; ++channel) {
        if (!present[channel]) continue;
        // Looking upwards is enough, since each pair is met from its lower channel.
        for (uint32_t gap = 1; gap < minimumGap && channel + gap <= 150; ++gap) {
            if (present[channel + gap]) return "channels " + std::to_string(channel) + " too close";
        }
        if (channel + 32 <= 150 && present[channel + 32]) {
            return "channels " + std::to_string(channel) + " and +32";
        }
    }
    if (!use32Hops) {
        for (uint32_t i = 0; i < 16; ++i) {
            if (table.channels[i + 16] != table.channels[i]) return "second half differs at byte " + std::to_string(i);
        }
    }
    return std::string();
}

TEST(HopTable, EveryTableKeepsTheChannelRules) {
    struct Case {
        const char* name;
        bool use32Hops;
        // Upper limit for the draws one table may take over the whole sweep, counted by the model
        // because the program returns just the table.
        uint32_t maximumDraws;
        uint32_t ids;
    };
    // Half of the IDs run up from 0, the other half are spread over the whole 32-bit range.
    const Case cases[] = {
        {"16 hops", false, 107, 1000000},
        {"32 hops", true, 178, 500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t failures = 0;
        uint32_t mostDraws = 0;
        // Stops after five failures, so that a broken generator does not flood the output.
        for (uint32_t i = 0; i < c.ids && failures < 5; ++i) {
            // The product wraps modulo 2^32, and as the multiplier is odd, different i give
            // different IDs.
            const uint32_t txid = i < c.ids / 2 ? i : i * 2654435761u;
            HopModelSteps steps;
            const HopTable modelled = HopTableModel(txid, c.use32Hops, &steps);
            mostDraws = std::max(mostDraws, steps.draws);
            const HopTable table = c.use32Hops ? GenerateHopTable32(txid) : GenerateHopTable16(txid);
            std::string violation = Violation(table, c.use32Hops);
            // Compared only when the rules hold, so a broken rule keeps its more telling message.
            if (violation.empty() && Channels(table, 32) != Channels(modelled, 32)) violation = "not the model's table";
            if (!violation.empty()) {
                ADD_FAILURE() << "ID " << txid << ": " << violation;
                ++failures;
            }
        }
        EXPECT_LE(mostDraws, c.maximumDraws);
    }
}

}  // namespace
