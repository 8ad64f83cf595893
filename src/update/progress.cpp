#include "update/progress.h"

#include "common/device_entry.h"
#include "common/messages.h"
#include "update/engine_channel.h"

namespace {

void AddUnits(void* context, uint32_t bytes, uint32_t weight) {
    JobProgress* progress = static_cast<JobProgress*>(context);
    progress->unitsDone += bytes * weight;
    ReportProgress(progress);
}

}  // namespace

void BeginProgress(JobProgress* progress, DeviceLink link, uint32_t imageSize) {
    progress->link = link;
    progress->state = JOB_STARTED;
    progress->unitsDone = 0;
    progress->lastPercent = 100;  // so that the first status, 0 %, always goes out
    progress->unitsTotal = imageSize * 100;
    ReportProgress(progress);
}

void ReportProgress(JobProgress* progress) {
    // Erasing counts whole blocks, so the units can run past the total: the cap must come before the
    // comparison, or 100 % would be sent more than once.
    uint32_t percent = (progress->unitsDone * 100 + progress->unitsTotal / 2) / progress->unitsTotal;
    if (percent > 100) percent = 100;
    if (percent == progress->lastPercent) return;
    SendStatus(progress->link.handle, StatusWord(percent, progress->state));
    progress->lastPercent = percent;
}

void AddEraseProgress(uint32_t bytes, void* context) { AddUnits(context, bytes, WEIGHT_ERASE); }
void AddProgramProgress(uint32_t bytes, void* context) { AddUnits(context, bytes, WEIGHT_PROGRAM); }
void AddVerifyProgress(uint32_t bytes, void* context) { AddUnits(context, bytes, WEIGHT_VERIFY); }
