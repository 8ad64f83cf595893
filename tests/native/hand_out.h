// The transmitter ID the counter hands out, for tests whose block is never used up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "provision/transmitter_identity.h"

inline uint32_t HandOut() {
    uint32_t id = 0;
    EXPECT_TRUE(AllocateTxid(&id)) << "the block is not used up";
    return id;
}
