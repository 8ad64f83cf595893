/*
 * Checks Crc32Update against known values and by chaining, where the result of one call is the
 * seed of the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"

TEST(Crc32Update, ThirtyEightZeroBytesFromTheDeviceSeedGiveAllOnes) {
    const std::vector<uint8_t> zeros(38, 0);
    // This fits a seed complemented on entry and again on return: 0xFFFFFFFF becomes 0, zero bytes
    // leave a register of 0 unchanged, and its complement is 0xFFFFFFFF.
    EXPECT_EQ(Crc32Update(0xFFFFFFFF, zeros.data(), 38), 0xFFFFFFFFu);
}

TEST(Crc32Update, IsNotTheCommonCrc32) {
    // The common CRC-32 of "123456789" is 0xCBF43926; with the register started at 0 it is another value.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_NE(Crc32Update(0xFFFFFFFF, digits, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(0, digits, 9), 0xCBF43926u);
}

TEST(Crc32Update, ChainsAcrossCallsAtEverySplit) {
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
    for (uint32_t seed : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        const uint32_t whole = Crc32Update(seed, bytes.data(), uint32_t(bytes.size()));
        // Splits 0 and 1000 leave one of the two calls without bytes, the latter with a pointer
        // just past the data.
        for (uint32_t split : {0u, 1u, 255u, 256u, 999u, 1000u}) {
            const uint32_t first = Crc32Update(seed, bytes.data(), split);
            EXPECT_EQ(Crc32Update(first, bytes.data() + split, uint32_t(bytes.size()) - split), whole)
                << "seed " << seed << " split at " << split;
        }
    }
}

TEST(Crc32Update, NoBytesLeaveTheSeedAsItCame) {
    EXPECT_EQ(Crc32Update(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
}
