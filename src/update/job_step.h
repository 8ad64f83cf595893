// The step at which an update job stopped: what the job knows of its failure, beyond the failure itself.
#pragma once

#include <cstdint>

enum JobStep : uint32_t {
    STEP_NONE,      // no failure
    STEP_IMAGE,     // the image is not one the job accepts; nothing was taken or sent
    STEP_RECORD,    // the result record could not be opened, or its started line written; nothing was sent
    STEP_ID_BLOCK,  // the station's ID block is used up; nothing was sent
    STEP_SETTINGS,  // the settings block: read in normal mode; erased, written or confirmed in provisioning
    STEP_ERASE,     // the application area's erase
    STEP_PROGRAM,   // its writes
    STEP_VERIFY,    // its checksum, asked or compared
    STEP_COMPLETE,  // the device's confirmation
};
