// Every text the program builds or loads from its string table goes into a buffer of this many UTF-16 units.
#pragma once

#include <cstdint>

constexpr uint32_t TEXT_UNITS = 260;
