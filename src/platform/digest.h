// The SHA-256 of the image the program writes. digest_win32.cpp has the system's own hashing compute it,
// digest_sim.cpp a plain implementation for the native tests.
#pragma once

#include <cstdint>

constexpr uint32_t SHA256_SIZE = 32;

// False when the system cannot compute it.
bool ComputeSha256(const uint8_t* bytes, uint32_t count, uint8_t digest[SHA256_SIZE]);
