// The fuzz input as a stream of little-endian values; once it runs dry every value reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t at;

    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word16() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Word32() { return uint32_t(Word16()) | uint32_t(Word16()) << 16; }
};
