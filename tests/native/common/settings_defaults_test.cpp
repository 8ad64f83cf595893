#include <gtest/gtest.h>

#include "common/settings.h"

namespace {

// Taken before any test changes it. The global is constant-initialised, so it holds its value already.
const uint16_t ExtraVendorIdAtStart = ExtraVendorId;

// Without the argument the extra vendor is the device's own, so discovery accepts no other vendor.
TEST(SettingsDefaults, WithoutTheArgumentTheExtraVendorIsTheDevicesOwn) {
    EXPECT_EQ(ExtraVendorIdAtStart, 0x284E);
}

}  // namespace
