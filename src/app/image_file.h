// The size of the image file, as the system reports it: 64 bits wide, while the image's byte count is 32.
#pragma once

#include <cstdint>

// True with the byte count when the whole file fits the image; a file of 4 GiB or more does not, and
// counts as a file that cannot be read.
bool TakeImageFileSize(uint64_t fileSize, uint32_t* size);
