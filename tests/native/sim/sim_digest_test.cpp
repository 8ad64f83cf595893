// The simulated digest is SHA-256 itself: the native tests compare the record's digest with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/digest.h"

namespace {

// Writes the high half of each byte first and in lower case, to match the expected strings, which
// are compared as text.
std::string Hex(const uint8_t digest[SHA256_SIZE]) {
    const char HEX[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < SHA256_SIZE; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

TEST(SimulatedDigest, IsSha256AcrossThePaddingBoundaries) {
    // Padding adds one marker byte and an eight-byte length, so a message fits its last block only
    // while nine bytes remain there. The pair 119 and 120 repeats the 55 and 56 boundary one block
    // later: 119 + 9 is exactly 128, while 120 spills into a third block.
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"55 bytes: the length still fits the block", std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes: the length needs a block of its own", std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 bytes", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 bytes: one whole block", std::string(64, 'a'),
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"119 bytes", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 bytes", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {"a million bytes", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty message data() may be null, so ComputeSha256 has to accept a null pointer
        // with size 0.
        std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
        uint8_t digest[SHA256_SIZE] = {};
        // A failed call ends the test here, before the zeroed digest could be compared.
        ASSERT_TRUE(ComputeSha256(bytes.data(), uint32_t(bytes.size()), digest));
        EXPECT_EQ(Hex(digest), c.digest);
    }
}

}  // namespace
