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
#include "update/attached_devices.h"
#include "update/engine_channel.h"
#include "update/failure_texts.h"
#include "update/progress.h"

namespace {

// The device gets no other pacing between the steps.
void PauseBetweenSteps() { SleepMs(STEP_PAUSE_MS); }

// Counted up before the thread starts, so that no job can be missed by a wait that begins meanwhile.
std::atomic<uint32_t> RunningJobs{0};

constexpr uint32_t RUNNING_JOBS_POLL_MS = 50;

// The device is free again once its worker has closed it; only then does the job count as ended.
void EndJob(DeviceHandle handle) {
    HidCloseDevice(handle);
    RunningJobs.fetch_sub(1);
}

}  // namespace

bool RunUpdateJob(const DeviceEntry& entry) {
    const uint32_t size = Firmware.size;
    // Before anything else, so an unusable image takes no ID and sends nothing. An empty image is refused
    // too: the progress total, image size x 100, divides every percentage.
    if (size == 0 || size > MAX_IMAGE_SIZE) return false;

    SettingsRecord record = SettingsRecord();
    uint32_t txid = 0;
    if (ProvisioningMode) {
        txid = AllocateTxid();
        BuildSettingsRecord(&record, txid);
        // Shown in the row at once, and the ID field moves on: the ID is spent from now on.
        SendTxid(entry.link.handle, txid);
    }

    JobProgress progress;
    BeginProgress(&progress, entry.link, size);
    DeviceLink* link = &progress.link;  // every command continues the link's numbering
    CommandReport request;

    if (!ProvisioningMode) {
        uint8_t settings[SETTINGS_PAYLOAD_SIZE];
        if (!ReadSettings(link, settings)) return false;
    }

    progress.state = JOB_ERASING;
    if (ProvisioningMode && !SendEraseSettings(link, &request)) return false;
    PauseBetweenSteps();
    if (!EraseImage(link, size, AddEraseProgress, &progress)) return false;
    PauseBetweenSteps();

    progress.state = JOB_PROGRAMMING;
    if (ProvisioningMode && !SendWriteSettings(link, &request, record.bytes)) return false;
    PauseBetweenSteps();
    if (!ProgramImage(link, Firmware.bytes, size, AddProgramProgress, &progress)) return false;
    PauseBetweenSteps();

    progress.state = JOB_VERIFYING;
    uint32_t seed = 0xFFFFFFFF;
    if (ProvisioningMode) {
        // The device's checksum of its settings must be the record's; it then seeds the image checksum,
        // so the final comparison covers the record and the image together.
        if (!ChecksumSettings(link, &seed)) return false;
        if (seed != SettingsChecksum(&record)) return false;
    }
    PauseBetweenSteps();
    const uint32_t firstSeed = seed;
    if (!ChecksumImage(link, size, &seed, AddVerifyProgress, &progress)) return false;
    if (Crc32Update(firstSeed, Firmware.bytes, size) != seed) return false;

    if (!SendCommand(link, &request, CMD_COMPLETE, true)) return false;
    // Noted before anything can list the device again: found again without having left, it is done.
    NoteSucceeded(entry.path, ProvisioningMode, txid);
    // Shown before the release: once released the device may leave the bus, and the outcome is known.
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

    if (!RunUpdateJob(entry)) {
        SendStatus(handle, StatusWord(0, JOB_FAILED));
        char16_t text[TEXT_UNITS];
        char16_t caption[TEXT_UNITS];
        if (LoadFailureTexts(text, caption)) ShowFailureMessage(text, caption);
    }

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

