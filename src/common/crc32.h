#pragma once

#include <cstdint>

// Reflected CRC-32 (polynomial 0xEDB88320), complemented on entry and on exit so that one call's result,
// fed back as the next call's seed, continues the same checksum. With seed 0xFFFFFFFF this is the register
// started at 0 — what the bootloader answers — not the common CRC-32, whose register starts at all ones.
uint32_t Crc32Update(uint32_t seed, const uint8_t* bytes, uint32_t count);
