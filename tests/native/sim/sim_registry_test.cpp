// The simulated registry answers as the system's query does when offered four bytes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/registry.h"
#include "sim/platform/registry_sim.h"

namespace {

TEST(SimulatedRegistry, OnlyAFourByteDwordIsAStoredTxid) {
    // The rejected cases differ from the usable one in type, size or both; the binary value even
    // holds the same four bytes.
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> bytes;
        bool usable;
    };
    const Case cases[] = {
        {"REG_SZ", SIM_REG_SZ, {'5', 0, '0', 0, '0', 0, '0', 0, 0, 0}, false},
        {"REG_BINARY of four bytes", SIM_REG_BINARY, {0x88, 0x13, 0, 0}, false},
        {"REG_QWORD", SIM_REG_QWORD, {0x88, 0x13, 0, 0, 0, 0, 0, 0}, false},
        {"REG_DWORD of eight bytes", SIM_REG_DWORD, {0x88, 0x13, 0, 0, 0, 0, 0, 0}, false},
        {"REG_DWORD of two bytes", SIM_REG_DWORD, {0x88, 0x13}, false},
        {"REG_DWORD of four bytes", SIM_REG_DWORD, {0x88, 0x13, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRegistryClear();
        SimRegistrySet(c.type, c.bytes);
        // 77 is a marker: a rejected value must leave the output untouched. The accepted bytes
        // 0x88, 0x13, 0, 0 read as little-endian 0x1388, which is 5000.
        uint32_t value = 77;
        EXPECT_EQ(ReadStoredTxid(&value), c.usable);
        EXPECT_EQ(value, c.usable ? 5000u : 77u);
    }
    // The simulated registry outlives the test, so the last case must not stay behind for others.
    SimRegistryClear();
}

}  // namespace
