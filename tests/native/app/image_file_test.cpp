/*
 * Runs TakeImageFileSize over 64-bit file sizes on both sides of the 4 GiB limit, checking its
 * answer and the 32-bit size it stores.
 */
#include "app/image_file.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
    const char* name;
    uint64_t fileSize;
    bool taken;
};

const SizeCase SIZE_CASES[] = {
    {"empty", 0, true},
    {"the built-in image's size", 17544, true},
    {"one byte under 4 GiB", 0xFFFFFFFFull, true},
    {"exactly 4 GiB", 0x100000000ull, false},
    {"4 GiB and an image", 0x100000000ull + 17544, false},
    {"far beyond", 0xFFFFFFFFFFFFFFFFull, false},
};

TEST(ImageFileTest, OnlyFilesUnder4GiBAreTakenWhole) {
    for (const SizeCase& test : SIZE_CASES) {
        SCOPED_TRACE(test.name);
        // No case has this size, so a refusal that still stored the cut-down value, 17544 for 4
        // GiB + 17544, would show.
        uint32_t size = 12345;
        EXPECT_EQ(TakeImageFileSize(test.fileSize, &size), test.taken);
        EXPECT_EQ(size, test.taken ? uint32_t(test.fileSize) : 12345u);
    }
}

}  // namespace
