#include "app/device_table.h"

#include "app/main_window.h"
#include "app/row_text.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "platform/window.h"
#include "update/failure_texts.h"
#include "update/progress.h"
#include "update/update_job.h"

namespace {

// Column 0, the interface path, is the row's own text, set when the row is inserted.
constexpr uint32_t COLUMN_STATUS = 1;
constexpr uint32_t COLUMN_FIRMWARE = 2;
constexpr uint32_t COLUMN_HARDWARE = 3;
constexpr uint32_t COLUMN_PROGRESS = 4;

// Index of the entry that holds `handle`; false when no entry in use does.
bool FindEntry(DeviceHandle handle, uint32_t* index) {
    const uint32_t count = Devices.count.load();
    for (uint32_t i = 0; i < count; ++i) {
        if (Devices.entries[i].link.handle == handle) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool ShowsProgress(uint32_t state) { return state >= JOB_STARTED && state <= JOB_VERIFYING; }

bool IsOutcome(uint32_t state) { return state == JOB_SUCCEEDED || state == JOB_FAILED; }

// The row being added, while its add shows it ready (null otherwise); that one report is the window's own.
DeviceHandle RowBeingAdded = nullptr;

// Only what a worker sends is taken: its row has a job under way, the new state is a job state past ready,
// and an outcome ends the reports. Anything else, from outside or late, would let Close end a job midway
// or start a second worker on the handle.
bool AcceptsStatus(uint32_t current, uint32_t state, DeviceHandle handle) {
    if (RowBeingAdded && handle == RowBeingAdded) return current == JOB_READY && state == JOB_READY;
    return ShowsProgress(current) && state >= JOB_STARTED && state <= JOB_FAILED;
}

bool SessionHeld = false;  // UI thread only

// Registers a reason against a restart or logoff while a device is busy, and drops it once none is.
void HoldSessionWhileBusy() {
    const bool busy = AnyDeviceBusy();
    if (busy == SessionHeld) return;
    SessionHeld = busy;
    SetSessionHeld(busy);
}

}  // namespace

void ResetDeviceTable() {
    Devices.count.store(0);
    for (DeviceEntry& entry : Devices.entries) entry = DeviceEntry();
    for (ReportSlot& slot : ReportSlots) UnnameReport(&slot);
    SessionHeld = false;
}

void OnAddDevice() {
    const uint32_t index = Devices.count.load();
    if (index >= MAX_DEVICES) return;
    DeviceEntry offered;
    if (!TakeOfferedDevice(&offered)) return;
    DeviceEntry& added = Devices.entries[index];
    added = offered;
    added.state = JOB_READY;
    added.path[PATH_UNITS - 1] = 0;  // the row text must end inside the field

    char16_t text[TEXT_UNITS];
    ListInsertRow(index, added.path);
    FormatFirmwareVersion(text, added.versionA, added.versionB);
    ListSetCell(index, COLUMN_FIRMWARE, text);
    FormatHardwareVersion(text, added.hardwareA, added.hardwareB);
    ListSetCell(index, COLUMN_HARDWARE, text);
    // Counted before the status is shown, so that the lookup by handle finds the new entry.
    Devices.count.store(index + 1);
    RowBeingAdded = added.link.handle;
    SendReport(UM_SET_STATUS, StatusWord(0, JOB_READY), added.link.handle);
    RowBeingAdded = nullptr;
}

void OnSetStatus(uintptr_t statusWord, DeviceHandle handle) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    const uint32_t state = uint32_t(statusWord & 0xFFFF);
    const uint32_t percent = uint32_t((statusWord >> 16) & 0xFFFF);
    if (!AcceptsStatus(Devices.entries[index].state, state, handle)) return;
    Devices.entries[index].state = state;

    char16_t status[TEXT_UNITS];
    char16_t progress[TEXT_UNITS];
    LoadStatusText(status, state);
    progress[0] = 0;
    if (ShowsProgress(state)) FormatPercent(progress, percent);

    // Every outcome, not only a success, follows a hand-out: a failed job has spent its ID too, and a field
    // left showing that ID would hand it out again on the next Update.
    if (ProvisioningMode && IsOutcome(state)) ShowNextTxid();

    ListSetCell(index, COLUMN_STATUS, status);
    ListSetCell(index, COLUMN_PROGRESS, progress);
    HoldSessionWhileBusy();
}

void OnGetDevice(DeviceHandle handle) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    FillWaitingCopy(Devices.entries[index]);
}

void OnRemoveDevice(DeviceHandle handle) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    // Only once the worker has shown its outcome: until then the row is what keeps Close refused.
    if (!IsOutcome(Devices.entries[index].state)) return;
    ListDeleteRow(index);
    const uint32_t count = Devices.count.load();
    for (uint32_t i = index; i + 1 < count; ++i) Devices.entries[i] = Devices.entries[i + 1];
    Devices.entries[count - 1] = DeviceEntry();
    Devices.count.store(count - 1);
    HoldSessionWhileBusy();
}

void OnUpdatePressed() {
    if (ProvisioningMode) ReadProvisioningInputs();

    DeviceHandle unstarted[MAX_DEVICES];
    uint32_t unstartedCount = 0;
    for (uint32_t i = 0; i < Devices.count.load(); ++i) {
        DeviceEntry& entry = Devices.entries[i];
        if (entry.state != JOB_READY) continue;
        entry.state = JOB_STARTED;
        HoldSessionWhileBusy();
        if (StartUpdateJob(entry.link.handle)) continue;
        // Reported from the started state, as the worker would have, so that the report is taken.
        SendReport(UM_SET_STATUS, StatusWord(0, JOB_FAILED), entry.link.handle);
        unstarted[unstartedCount++] = entry.link.handle;
    }

    // A device without a worker would keep its failed row for ever, and with it the window that may not
    // close. Clear it as a worker would. Only after the loop: the message box lets other messages in, and
    // a removal meanwhile would shift the entries under an index.
    for (uint32_t i = 0; i < unstartedCount; ++i) {
        char16_t text[TEXT_UNITS];
        char16_t caption[TEXT_UNITS];
        if (LoadFailureTexts(text, caption)) ShowFailureMessage(text, caption);
        OnRemoveDevice(unstarted[i]);
        // Closed, so the monitor finds it again and the operator can retry.
        HidCloseDevice(unstarted[i]);
    }
}

bool AnyDeviceBusy() {
    const uint32_t count = Devices.count.load();
    for (uint32_t i = 0; i < count; ++i)
        if (Devices.entries[i].state != JOB_READY) return true;
    return false;
}

bool EndSessionAllowed() { return !AnyDeviceBusy(); }

void OnCloseRequested() {
    if (!AnyDeviceBusy()) EndMainDialog();
}

bool HandleDeviceMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case UM_ADD_DEVICE: OnAddDevice(); return true;
    // A status or a removal is taken only as its sender named it (SendReport): from anyone else it is refused
    // before it is looked at.
    case UM_SET_STATUS:
        if (ReportNamed(message, wParam, ParamHandle(lParam))) OnSetStatus(wParam, ParamHandle(lParam));
        return true;
    case UM_GET_DEVICE: OnGetDevice(ParamHandle(lParam)); return true;
    case UM_REMOVE_DEVICE:
        if (ReportNamed(message, wParam, ParamHandle(lParam))) OnRemoveDevice(ParamHandle(lParam));
        return true;
    default: return false;
    }
}
