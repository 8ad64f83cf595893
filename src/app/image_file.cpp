#include "app/image_file.h"

bool TakeImageFileSize(uint64_t fileSize, uint32_t* size) {
    // Taking only the low half would flash the first bytes of a huge file as if they were the whole image.
    if (fileSize > UINT32_MAX) return false;
    *size = uint32_t(fileSize);
    return true;
}
