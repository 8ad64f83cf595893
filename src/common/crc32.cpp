/*
 * Computes the checksum a byte at a time through a 256-entry table that is built at compile time,
 * so it can be used from any static initialiser.
 */
#include "common/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = MakeTable();

}  // namespace

uint32_t Crc32Update(uint32_t seed, const uint8_t* bytes, uint32_t count) {
    uint32_t crc = ~seed;
    // With a count of 0 the two complements cancel and the seed comes back unchanged.
    for (uint32_t i = 0; i < count; ++i) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
