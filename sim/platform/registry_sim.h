// Test controls of the simulated registry (native build only): the values "TXID" and "TXIDLast", each of
// any type and size.
#pragma once

#include <cstdint>
#include <vector>

// The system's value types, by their numbers.
constexpr uint32_t SIM_REG_SZ = 1;
constexpr uint32_t SIM_REG_BINARY = 3;
constexpr uint32_t SIM_REG_DWORD = 4;
constexpr uint32_t SIM_REG_QWORD = 11;

// No values, opening and writing allowed, write count 0.
void SimRegistryClear();
void SimRegistrySet(uint32_t type, const std::vector<uint8_t>& bytes);
void SimRegistrySetDword(uint32_t value);
// False when there is no value.
bool SimRegistryGet(uint32_t* type, std::vector<uint8_t>* bytes);
// True when the value is a 4-byte REG_DWORD, which it then stores in `value`.
bool SimRegistryGetDword(uint32_t* value);

// The station's block, "TXIDLast".
void SimRegistrySetLast(uint32_t type, const std::vector<uint8_t>& bytes);
void SimRegistrySetLastDword(uint32_t value);

// While set, reading finds the key unopenable.
void SimRegistryRefuseOpen(bool refuse);
// While set, writing finds the key uncreatable and changes nothing.
void SimRegistryRefuseWrite(bool refuse);
// Writes attempted since the last clear, refused ones included.
uint32_t SimRegistryWriteCount();
// Of those, the writes whose thread did not hold the transmitter-ID lock.
uint32_t SimRegistryWritesOutsideTxidLock();
