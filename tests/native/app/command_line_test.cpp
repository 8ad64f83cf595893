/*
 * Runs a table of UTF-16 command lines through ReadCommandLineArgument and checks both the return
 * value and what is left in the output argument. A single loop feeds the rows to the reader one
 * after another, with a freshly filled argument each time, so no row depends on the one before it.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CommandLineCase {
    const char* name;
    // Held as a string with its own length, not a pointer, so that a row can carry text behind a
    // NUL. The reader gets c_str() and must stop at that NUL: in the "abc" rows a valid 1234802E
    // follows it, and reading on would wrongly accept the line.
    std::u16string line;
    bool taken;
    // The first four digits give this half and the last four the product: 1234802E gives 0x1234
    // and 0x802E. Refused rows hold 0 in both, which the test does not compare.
    uint16_t vendorId;
    uint16_t productId;
};

// Zero is refused only as a whole: 00000000 fails, while 0000802E and 284E0000 pass.
const CommandLineCase CASES[] = {
    {"no argument", u"UpdateVeltraK4.exe", false, 0, 0},
    {"no argument, trailing spaces", u"UpdateVeltraK4.exe   ", false, 0, 0},
    {"empty line", u"", false, 0, 0},
    {"valid", u"UpdateVeltraK4.exe 1234802E", true, 0x1234, 0x802E},
    {"product half is not checked", u"UpdateVeltraK4.exe 1234ABCD", true, 0x1234, 0xABCD},
    {"lower case digits", u"UpdateVeltraK4.exe abcdef01", true, 0xABCD, 0xEF01},
    {"mixed case digits", u"UpdateVeltraK4.exe aBcD0001", true, 0xABCD, 0x0001},
    {"leading spaces", u"   UpdateVeltraK4.exe 1234802E", true, 0x1234, 0x802E},
    {"several separating spaces", u"UpdateVeltraK4.exe    1234802E", true, 0x1234, 0x802E},
    {"quoted name with spaces, trailing spaces", u"\"C:\\Program Files\\Update Veltra-K4\\UpdateVeltraK4.exe\" 1234802E   ",
     true, 0x1234, 0x802E},
    {"quoted name directly followed by the argument", u"\"C:\\a b\\x.exe\"1234802E", true, 0x1234, 0x802E},
    {"empty quoted name", u"\"\" 1234802E", true, 0x1234, 0x802E},
    {"quoted name without closing quote", u"\"C:\\a b\\x.exe 1234802E", false, 0, 0},
    {"lone opening quote", u"\"", false, 0, 0},
    {"unclosed quote stops at the end of the line", std::u16string(u"\"abc\0\" 1234802E", 15), false, 0, 0},
    {"unquoted name stops at the end of the line", std::u16string(u"abc\0 1234802E", 14), false, 0, 0},
    {"tab separates nothing", u"UpdateVeltraK4.exe\t1234802E", false, 0, 0},
    {"tab after the argument", u"UpdateVeltraK4.exe 1234802E\t", false, 0, 0},
    {"seven digits", u"UpdateVeltraK4.exe 1234802", false, 0, 0},
    {"nine digits", u"UpdateVeltraK4.exe 1234802E0", false, 0, 0},
    {"nine digits whose low eight are valid", u"UpdateVeltraK4.exe 01234802E", false, 0, 0},
    {"second argument", u"UpdateVeltraK4.exe 1234802E 1234802E", false, 0, 0},
    {"second argument of one character", u"UpdateVeltraK4.exe 1234802E x", false, 0, 0},
    {"non-hex character", u"UpdateVeltraK4.exe 1234802G", false, 0, 0},
    {"0x prefix", u"UpdateVeltraK4.exe 0x1234802E", false, 0, 0},
    {"all zeros", u"UpdateVeltraK4.exe 00000000", false, 0, 0},
    {"vendor half zero", u"UpdateVeltraK4.exe 0000802E", true, 0x0000, 0x802E},
    {"product half zero", u"UpdateVeltraK4.exe 284E0000", true, 0x284E, 0x0000},
    {"all ones", u"UpdateVeltraK4.exe FFFFFFFF", true, 0xFFFF, 0xFFFF},
    {"argument only, no name", u" 1234802E", false, 0, 0},
    {"full-width digit", u"UpdateVeltraK4.exe 1234802\uFF10", false, 0, 0},
};

TEST(CommandLine, ReadsExactlyOneArgumentOfEightHexDigits) {
    for (const CommandLineCase& c : CASES) {
        SCOPED_TRACE(c.name);
        // Neither filler is zero or expected by an accepted row, so clearing the argument on
        // refusal, or accepting without writing it, fails the test.
        CommandLineArgument argument = {0x5A5A, 0xA5A5};
        EXPECT_EQ(ReadCommandLineArgument(c.line.c_str(), &argument), c.taken);
        if (c.taken) {
            EXPECT_EQ(argument.vendorId, c.vendorId);
            EXPECT_EQ(argument.productId, c.productId);
        } else {
            EXPECT_EQ(argument.vendorId, 0x5A5A) << "a refused line must leave the argument alone";
            EXPECT_EQ(argument.productId, 0xA5A5);
        }
    }
}

}  // namespace
