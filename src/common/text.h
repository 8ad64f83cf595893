// Every text the program builds or loads from its string table goes into a buffer of this many UTF-16 units.
#pragma once

#include <cstdint>

constexpr uint32_t TEXT_UNITS = 260;

// Appends as much of `suffix` as leaves room for the terminator within `capacity` to the terminated text in
// `text`; the new length.
uint32_t AppendText(char16_t* text, uint32_t capacity, const char16_t* suffix);
// Appends the decimal digits of `value` to the text of `length` units, as many as leave room for the
// terminator within `capacity`; the new length.
uint32_t AppendDecimal(char16_t* text, uint32_t length, uint32_t capacity, uint32_t value);
// `pattern` into `text` (capacity units, terminator included) with its first "%s" replaced by `insert`; as
// much as fits.
void FillPlaceholder(char16_t* text, uint32_t capacity, const char16_t* pattern, const char16_t* insert);
