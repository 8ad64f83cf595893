// The progress record of one update job: work done in units, turned into a percentage for the device's
// row. Each record lives on its job's worker thread only.
#pragma once

#include <cstdint>

#include "common/report.h"

constexpr uint32_t WEIGHT_ERASE = 15;    // units per byte of every erased block
constexpr uint32_t WEIGHT_PROGRAM = 84;  // units per byte written
constexpr uint32_t WEIGHT_VERIFY = 1;    // units per byte checksummed

struct JobProgress {
    DeviceLink link;       // the job sends all its commands through this link
    uint32_t state;        // sent with every status; the job stores it before each step
    uint32_t unitsDone;    // only grows
    uint32_t lastPercent;  // the percentage sent last; 100 before the first status
    uint32_t unitsTotal;   // image size x 100
};

// Starts the record and sends the first status: 0 % with JOB_STARTED.
void BeginProgress(JobProgress* progress, DeviceLink link, uint32_t imageSize);
// Sends the percentage to the device's row when it differs from the one sent last.
void ReportProgress(JobProgress* progress);

// Callbacks for the chunked loops; the context is the job's JobProgress.
void AddEraseProgress(uint32_t bytes, void* context);
void AddProgramProgress(uint32_t bytes, void* context);
void AddVerifyProgress(uint32_t bytes, void* context);
