/*
 * Builds UTF-16 texts that stay terminated within a fixed capacity. The shared helper stops one
 * unit short of the capacity and writes no terminator, so its callers end the text themselves.
 */
#include "common/text.h"

namespace {

uint32_t AppendUnits(char16_t* text, uint32_t length, uint32_t capacity, const char16_t* part, uint32_t count) {
    for (uint32_t i = 0; i < count && part[i] != 0 && length + 1 < capacity; ++i) text[length++] = part[i];
    return length;
}

}  // namespace

uint32_t AppendText(char16_t* text, uint32_t capacity, const char16_t* suffix) {
    if (capacity == 0) return 0;
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    length = AppendUnits(text, length, capacity, suffix, UINT32_MAX);
    text[length] = 0;
    return length;
}

// `length` must lie below a nonzero `capacity`, because the terminator is written at `length` even
// when no digit fits.
uint32_t AppendDecimal(char16_t* text, uint32_t length, uint32_t capacity, uint32_t value) {
    char16_t digits[10];
    uint32_t count = 0;
    // Digits come out lowest first: 305 is stored as 5, 0, 3 and then copied backwards. Testing at
    // the end gives 0 its one digit.
    do {
        digits[count++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && length + 1 < capacity) text[length++] = digits[--count];
    if (capacity > 0) text[length] = 0;
    return length;
}

void FillPlaceholder(char16_t* text, uint32_t capacity, const char16_t* pattern, const char16_t* insert) {
    if (capacity == 0) return;
    uint32_t at = 0;
    while (pattern[at] != 0 && !(pattern[at] == u'%' && pattern[at + 1] == u's')) ++at;
    uint32_t length = AppendUnits(text, 0, capacity, pattern, at);
    // For "Ab %s!" the scan stops at 3 and the tail starts at 5; without a marker the whole
    // pattern is already copied.
    if (pattern[at] != 0) {
        length = AppendUnits(text, length, capacity, insert, UINT32_MAX);
        length = AppendUnits(text, length, capacity, pattern + at + 2, UINT32_MAX);
    }
    text[length] = 0;
}
