// The texts of a device row: versions and progress.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/row_text.h"
#include "sim/platform/window_sim.h"

namespace {

struct VersionCase {
    // The high half is the third number of both versions and the low half the fourth, which only
    // the hardware text has: 0x00030004 gives 3 and 4.
    uint32_t wordA;
    // The high half is the first number and the low half the second: 0x00020005 gives 2.5.
    uint32_t wordB;
    const char* firmware;
    const char* hardware;
};

const VersionCase VERSION_CASES[] = {
    {0x00070000, 0x00020005, "2.5.7", "2.5.7.0"},
    {0x0007FFFF, 0x00020005, "2.5.7", "2.5.7.65535"},  // the low half of word A is no part of the firmware
    {0x00030004, 0x00010002, "1.2.3", "1.2.3.4"},
    {0, 0, "0.0.0", "0.0.0.0"},
    {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535", "65535.65535.65535.65535"},
};

std::string Utf8(const char16_t* text) { return SimUtf8(text); }

TEST(RowTextTest, VersionsAreTheHalvesOfTheWords) {
    for (const VersionCase& test : VERSION_CASES) {
        SCOPED_TRACE(test.firmware);
        char16_t text[TEXT_UNITS];
        FormatFirmwareVersion(text, test.wordA, test.wordB);
        EXPECT_EQ(Utf8(text), test.firmware);
        // The buffer still holds the firmware text here, so the hardware text has to replace it,
        // not follow it.
        FormatHardwareVersion(text, test.wordA, test.wordB);
        EXPECT_EQ(Utf8(text), test.hardware);
    }
}

TEST(RowTextTest, PercentCarriesItsSign) {
    // Values above 100 are printed as they come, not capped.
    const std::pair<uint32_t, const char*> cases[] = {{0, "0%"}, {7, "7%"}, {100, "100%"}, {65535, "65535%"}};
    for (const auto& test : cases) {
        char16_t text[TEXT_UNITS];
        FormatPercent(text, test.first);
        EXPECT_EQ(Utf8(text), test.second);
    }
}

}  // namespace
