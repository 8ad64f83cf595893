/*
 * Walks the command line once, past the program's name and then through the argument, gathering
 * hexadecimal digits into one 32-bit value. The result is stored only after the rest of the line
 * has proved empty.
 */
#include "app/command_line.h"

namespace {

// Only the space separates: a tab is an ordinary character and so makes the argument invalid.
constexpr char16_t SEPARATOR = u' ';
constexpr uint32_t ARGUMENT_DIGITS = 8;

const char16_t* SkipSpaces(const char16_t* at) {
    while (*at == SEPARATOR) ++at;
    return at;
}

const char16_t* SkipProgramName(const char16_t* at) {
    // A quoted name may hold spaces, so it ends at the closing quote, or at the end of the line if
    // there is none.
    if (*at == u'"') {
        ++at;
        while (*at != 0 && *at != u'"') ++at;
        return *at == u'"' ? at + 1 : at;
    }
    while (*at != 0 && *at != SEPARATOR) ++at;
    return at;
}

bool HexDigitValue(char16_t c, uint32_t* value) {
    if (c >= u'0' && c <= u'9') {
        *value = uint32_t(c - u'0');
    } else if (c >= u'A' && c <= u'F') {
        *value = uint32_t(c - u'A' + 10);
    } else if (c >= u'a' && c <= u'f') {
        *value = uint32_t(c - u'a' + 10);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ReadCommandLineArgument(const char16_t* line, CommandLineArgument* argument) {
    const char16_t* at = SkipSpaces(line);
    at = SkipProgramName(at);
    at = SkipSpaces(at);

    uint32_t value = 0;
    uint32_t digits = 0;
    for (; *at != 0 && *at != SEPARATOR; ++at) {
        uint32_t digit = 0;
        if (!HexDigitValue(*at, &digit)) return false;
        // A ninth digit would push the first out of the value; the digit count rejects such an
        // argument afterwards.
        value = value << 4 | digit;
        ++digits;
    }

    at = SkipSpaces(at);
    // Refuses a second argument, a missing one (no digits) and eight zeros. "284E802E" passes and
    // splits into 0x284E and 0x802E.
    if (*at != 0 || digits != ARGUMENT_DIGITS || value == 0) return false;
    argument->vendorId = uint16_t(value >> 16);
    argument->productId = uint16_t(value);
    return true;
}
