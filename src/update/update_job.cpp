#include "update/update_job.h"

#include <atomic>

#include "common/crc32.h"
#include "common/messages.h"
#include "common/settings.h"
#include "link/bootloader_commands.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "platform/window.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "update/attached_devices.h"
#include "update/engine_channel.h"
#include "update/failure_texts.h"
#include "update/progress.h"
#include "update/result_record.h"

namespace {

// The device gets no other pacing between the steps.
void PauseBetweenSteps() { SleepMs(STEP_PAUSE_MS); }

bool FailAt(JobStep* failedStep, JobStep step) {
    *failedStep = step;
    return false;
}

// The failure message, or for a used-up block the box that says so instead.
void ShowJobFailure(JobStep failedStep) {
    char16_t text[TEXT_UNITS];
    char16_t caption[TEXT_UNITS];
    const bool loaded = failedStep == STEP_ID_BLOCK ? LoadIdBlockTexts(IDS_ID_BLOCK_USED_UP, text, caption)
                                                     : LoadFailureTexts(text, caption);
    if (loaded) ShowFailureMessage(text, caption);
}

void ShowLostLine(const JobRecord* results) {
    char16_t text[LOST_LINE_TEXT_UNITS];
    char16_t caption[TEXT_UNITS];
    if (LoadLostLineTexts(results, text, caption)) ShowFailureMessage(text, caption);
}

// Counted up before the thread starts, so that no job can be missed by a wait that begins meanwhile.
std::atomic<uint32_t> RunningJobs{0};

constexpr uint32_t RUNNING_JOBS_POLL_MS = 50;

// The device is free again once its worker has closed it; only then does the job count as ended.
void EndJob(DeviceHandle handle) {
    HidCloseDevice(handle);
    RunningJobs.fetch_sub(1);
}

}  // namespace

bool RunUpdateJob(const DeviceEntry& entry, JobRecord* results, JobStep* failedStep) {
    // Before an ID is taken: an ID spent where the record cannot take it would be missing from it. Before the
    // image check, so that a refused image is recorded too.
    if (!OpenJobRecord(results, entry)) return FailAt(failedStep, STEP_RECORD);

    const uint32_t size = Firmware.size;
    // Before the hand-out and the first request, so an unusable image takes no ID and sends nothing. An empty
    // image is refused too: the progress total, image size x 100, divides every percentage.
    if (size == 0 || size > MAX_IMAGE_SIZE) return FailAt(failedStep, STEP_IMAGE);

    SettingsRecord record = SettingsRecord();
    uint32_t txid = 0;
    if (ProvisioningMode) {
        if (!AllocateTxid(&txid)) return FailAt(failedStep, STEP_ID_BLOCK);
        BuildSettingsRecord(&record, txid);
    }
    // On disk before the first request: from here on, a job cut short by a killed process or a power cut
    // still has its start, and its ID, in the record. Nothing is flashed without it.
    const bool recorded = RecordJobStarted(results, ProvisioningMode ? &record : nullptr);
    // Shown in the row once on disk, and the ID field moves on: the ID is spent from now on, recorded or not.
    if (ProvisioningMode) SendTxid(entry.link.handle, txid);
    if (!recorded) return FailAt(failedStep, STEP_RECORD);

    JobProgress progress;
    BeginProgress(&progress, entry.link, size);
    DeviceLink* link = &progress.link;  // every command continues the link's numbering
    CommandReport request;

    if (!ProvisioningMode) {
        uint8_t settings[SETTINGS_PAYLOAD_SIZE];
        if (!ReadSettings(link, settings)) return FailAt(failedStep, STEP_SETTINGS);
    }

    progress.state = JOB_ERASING;
    if (ProvisioningMode && !SendEraseSettings(link, &request)) return FailAt(failedStep, STEP_SETTINGS);
    PauseBetweenSteps();
    if (!EraseImage(link, size, AddEraseProgress, &progress)) return FailAt(failedStep, STEP_ERASE);
    PauseBetweenSteps();

    progress.state = JOB_PROGRAMMING;
    if (ProvisioningMode && !SendWriteSettings(link, &request, record.bytes)) {
        return FailAt(failedStep, STEP_SETTINGS);
    }
    PauseBetweenSteps();
    if (!ProgramImage(link, Firmware.bytes, size, AddProgramProgress, &progress)) {
        return FailAt(failedStep, STEP_PROGRAM);
    }
    PauseBetweenSteps();

    progress.state = JOB_VERIFYING;
    uint32_t seed = 0xFFFFFFFF;
    if (ProvisioningMode) {
        // The device's checksum of its settings must be the record's; it then seeds the image checksum,
        // so the final comparison covers the record and the image together.
        if (!ChecksumSettings(link, &seed) || seed != SettingsChecksum(&record)) {
            return FailAt(failedStep, STEP_SETTINGS);
        }
    }
    PauseBetweenSteps();
    const uint32_t firstSeed = seed;
    if (!ChecksumImage(link, size, &seed, AddVerifyProgress, &progress) ||
        Crc32Update(firstSeed, Firmware.bytes, size) != seed) {
        return FailAt(failedStep, STEP_VERIFY);
    }

    if (!SendCommand(link, &request, CMD_COMPLETE, true)) return FailAt(failedStep, STEP_COMPLETE);
    // Noted before anything can list the device again: found again without having left, it is done.
    NoteSucceeded(entry.path, ProvisioningMode, txid);
    // The record before the row, so that no outcome the row has shown is missing from it; shown before the
    // release: once released the device may leave the bus, and the outcome is known.
    RecordJobOutcome(results, STEP_NONE);
    SendStatus(entry.link.handle, StatusWord(0, JOB_SUCCEEDED));
    SendCommand(link, &request, CMD_RELEASE, false);  // the device has confirmed; a lost release changes nothing
    return true;
}

uint32_t UpdateThread(void* deviceHandle) {
    const DeviceHandle handle = static_cast<DeviceHandle>(deviceHandle);
    DeviceEntry entry = DeviceEntry();
    // The job runs on the window's own entry, whose numbering it continues. Without it (the window is gone)
    // the device gets nothing, not even a request numbered from 0, and is only closed.
    if (!CopyListedEntry(handle, &entry)) {
        EndJob(handle);
        return 0;
    }

    JobRecord results;
    JobStep failedStep = STEP_NONE;
    if (!RunUpdateJob(entry, &results, &failedStep)) {
        RecordJobOutcome(&results, failedStep);
        SendStatus(handle, StatusWord(0, JOB_FAILED));
        ShowJobFailure(failedStep);
    }
    // The row shows the outcome all the same; the operator is given the line to add by hand.
    if (results.outcomeLost) ShowLostLine(&results);
    CloseJobRecord(&results);

    // The outcome stays in the row for a while before the device goes; on failure, counted from the
    // operator's closing of the message.
    SleepMs(OUTCOME_HOLD_MS);
    SendRemoval(handle);
    EndJob(handle);
    return 0;
}

bool StartUpdateJob(DeviceHandle handle) {
    RunningJobs.fetch_add(1);
    if (StartThread(UpdateThread, handle)) return true;
    RunningJobs.fetch_sub(1);
    return false;
}

void WaitForRunningJobs() {
    while (RunningJobs.load() > 0) SleepMs(RUNNING_JOBS_POLL_MS);
}

