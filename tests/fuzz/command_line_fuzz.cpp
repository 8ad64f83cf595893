// The command-line reader over any UTF-16 line: it must never read past the line's terminator, must leave
// the argument alone unless it accepts, and must agree with a small model of the rules written separately
// below, on indices instead of pointers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"

namespace {

struct ModelResult {
    bool valid;
    uint32_t value;
};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

ModelResult Model(const std::u16string& line) {
    const size_t n = line.size();
    size_t i = line.find_first_not_of(u' ');
    if (i == std::u16string::npos) i = n;
    // The program name: quoted up to the next quote (which goes too), or up to the first space.
    if (i < n && line[i] == u'"') {
        const size_t close = line.find(u'"', i + 1);
        i = close == std::u16string::npos ? n : close + 1;
    } else {
        const size_t space = line.find(u' ', i);
        i = space == std::u16string::npos ? n : space;
    }
    while (i < n && line[i] == u' ') ++i;
    size_t end = line.find(u' ', i);
    if (end == std::u16string::npos) end = n;
    const std::u16string token = line.substr(i, end - i);
    i = end;
    while (i < n && line[i] == u' ') ++i;

    ModelResult result{false, 0};
    if (i != n || token.size() != 8) return result;
    for (char16_t c : token) {
        const int digit = HexValue(c);
        if (digit < 0) return result;
        result.value = result.value << 4 | uint32_t(digit);
    }
    result.valid = result.value != 0;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Little-endian UTF-16 units; the line ends at the first zero unit, as the system's string does.
    const size_t units = size / 2;
    std::u16string line;
    for (size_t i = 0; i < units; ++i) {
        const char16_t unit = char16_t(data[2 * i] | data[2 * i + 1] << 8);
        if (unit == 0) break;
        line += unit;
    }

    // A buffer of exactly the line and its terminator, so that any read beyond it is caught.
    char16_t* buffer = static_cast<char16_t*>(std::malloc((line.size() + 1) * sizeof(char16_t)));
    if (!buffer) return 0;
    std::memcpy(buffer, line.data(), line.size() * sizeof(char16_t));
    buffer[line.size()] = 0;

    CommandLineArgument argument{0xA5A5, 0x5A5A};
    const bool taken = ReadCommandLineArgument(buffer, &argument);
    std::free(buffer);

    const ModelResult expected = Model(line);
    if (taken != expected.valid) std::abort();
    if (taken) {
        if (argument.vendorId != uint16_t(expected.value >> 16)) std::abort();
        if (argument.productId != uint16_t(expected.value)) std::abort();
    } else if (argument.vendorId != 0xA5A5 || argument.productId != 0x5A5A) {
        std::abort();  // a refused line must change nothing
    }
    return 0;
}
