#include "app/device_rows.h"

#include "app/provisioning_fields.h"
#include "app/row_text.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"
#include "update/failure_texts.h"
#include "update/update_job.h"

namespace {

// Column 0, the interface path, is the row's own text, set when the row is inserted.
constexpr uint32_t COLUMN_STATUS = 1;
constexpr uint32_t COLUMN_FIRMWARE = 2;
constexpr uint32_t COLUMN_HARDWARE = 3;
constexpr uint32_t COLUMN_PROGRESS = 4;
constexpr uint32_t COLUMN_TXID = 5;  // in provisioning mode only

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

// The state of a handle that no row holds, and of a row once it has gone: beyond every state a status word
// can carry.
constexpr uint32_t NO_ROW = 0x10000;

struct States {
    uint32_t first;
    uint32_t last;
};

constexpr States NONE = {NO_ROW, NO_ROW};
constexpr States READY = {JOB_READY, JOB_READY};
constexpr States RUNNING = {JOB_STARTED, JOB_VERIFYING};
constexpr States OUTCOME = {JOB_SUCCEEDED, JOB_FAILED};
constexpr States DONE = {JOB_DONE, JOB_DONE};

struct RowMove {
    uint32_t record;  // the kind of record that makes it
    States current;   // the row's state when the record arrives
    States next;      // the state the record brings
};

// The moves that the engine's records may make a row take; every other move is refused, whoever sent it.
// Refused so: a status for a ready or done row (no job runs on it), a ready status for a busy row (Close
// would end the job midway and Update start a second worker on the device), a second outcome (it would cut
// the first one's hold short), a state above failed, a second add for a listed device, the removal of a
// ready or busy row by a worker, and a departure for a row whose worker holds the device. The window's own
// moves (Update starting a ready row, a worker that did not start failing it) are not records and are
// made where they happen.
const RowMove ROW_MOVES[] = {
    // The monitor lists a device that no row holds; the row starts ready, whatever the found entry held,
    {UM_ADD_DEVICE, NONE, READY},
    // or done, when its job succeeded and it has not left the bus since: never to be started again.
    {UM_ADD_DEVICE, NONE, DONE},
    // A job under way shows each step and percentage in the order its worker sends them,
    {UM_SET_STATUS, RUNNING, RUNNING},
    // and the transmitter ID it was given, which leaves the state as it is.
    {UM_SET_TXID, RUNNING, RUNNING},
    // It ends with its outcome.
    {UM_SET_STATUS, RUNNING, OUTCOME},
    // The worker lets the row go once it has shown the outcome and held it; until then the row keeps Close
    // refused, as the worker still holds the device.
    {UM_REMOVE_DEVICE, OUTCOME, NONE},
    // A device gone from the bus takes its row with it when no worker holds it. A job's own row stays: the
    // job meets the device gone as a failed request, and its worker lets the row go as always.
    {UM_DEVICE_LEFT, READY, NONE},
    {UM_DEVICE_LEFT, DONE, NONE},
};

bool Within(States states, uint32_t state) { return state >= states.first && state <= states.last; }

bool ShowsProgress(uint32_t state) { return Within(RUNNING, state); }
bool IsOutcome(uint32_t state) { return Within(OUTCOME, state); }

bool MoveAllowed(uint32_t record, uint32_t current, uint32_t next) {
    for (const RowMove& move : ROW_MOVES)
        if (move.record == record && Within(move.current, current) && Within(move.next, next)) return true;
    return false;
}

bool SessionHeld = false;  // UI thread only

// Registers a reason against a restart or logoff while a device is busy, and drops it once none is.
void HoldSessionWhileBusy() {
    const bool busy = AnyDeviceBusy();
    if (busy == SessionHeld) return;
    SessionHeld = busy;
    SetSessionHeld(busy);
}

// Stores and shows a state: the status text and, for a job under way, the percentage.
void ShowStatus(uint32_t index, uint32_t state, uint32_t percent) {
    Devices.entries[index].state = state;
    char16_t status[TEXT_UNITS];
    char16_t progress[TEXT_UNITS];
    LoadStatusText(status, state);
    progress[0] = 0;
    if (ShowsProgress(state)) FormatPercent(progress, percent);

    // Every outcome, not only a success, may follow a hand-out: a failed job has spent its ID too, and a
    // field left showing that ID would hand it out again on the next Update.
    if (ProvisioningMode && IsOutcome(state)) RefreshTxidField();

    ListSetCell(index, COLUMN_STATUS, status);
    ListSetCell(index, COLUMN_PROGRESS, progress);
    HoldSessionWhileBusy();
}

void ShowTxid(uint32_t index, uint32_t txid) {
    if (!ProvisioningMode) return;
    char16_t text[TEXT_UNITS];
    FormatNumber(text, txid);
    ListSetCell(index, COLUMN_TXID, text);
}

void RemoveRow(uint32_t index) {
    ListDeleteRow(index);
    const uint32_t count = Devices.count.load();
    for (uint32_t i = index; i + 1 < count; ++i) Devices.entries[i] = Devices.entries[i + 1];
    Devices.entries[count - 1] = DeviceEntry();
    Devices.count.store(count - 1);
    HoldSessionWhileBusy();
}

// The failed rows of jobs whose worker could not be started, oldest first: the window holds each one's
// outcome itself, as a worker would, and then clears the row.
struct HeldRow {
    DeviceHandle handle;
    uint32_t since;  // when the hold began: the failure message closed, or the failure shown without one
};

HeldRow HeldRows[MAX_DEVICES];
uint32_t HeldRowCount = 0;

// Closed, so the monitor finds the device again and the operator can retry.
void ReleaseHeldRow(DeviceHandle handle) {
    uint32_t index;
    if (FindEntry(handle, &index)) RemoveRow(index);
    HidCloseDevice(handle);
}

// Without a timer the row goes at once, as it would be left for ever otherwise, and with it the window that
// may not close.
void ReleaseAllHeldRows() {
    for (uint32_t i = 0; i < HeldRowCount; ++i) ReleaseHeldRow(HeldRows[i].handle);
    HeldRowCount = 0;
}

void HoldFailedRow(DeviceHandle handle) {
    HeldRows[HeldRowCount++] = HeldRow{handle, GetTicks()};
    // Rows are held in the order they began, so a timer running already is for an earlier one.
    if (HeldRowCount == 1 && !StartHoldTimer(OUTCOME_HOLD_MS)) ReleaseAllHeldRows();
}

}  // namespace

void ResetDeviceRows() {
    Devices.count.store(0);
    for (DeviceEntry& entry : Devices.entries) entry = DeviceEntry();
    SessionHeld = false;
    HeldRowCount = 0;
}

void OnAddDevice(const DeviceEntry& found, const AttachedListing& listing) {
    const uint32_t state = listing.done ? JOB_DONE : JOB_READY;
    uint32_t listed;
    if (!MoveAllowed(UM_ADD_DEVICE, FindEntry(found.link.handle, &listed) ? Devices.entries[listed].state : NO_ROW,
                     state))
        return;
    // A device that could be opened under a listed path has been unplugged and plugged in again between two
    // scans: the row of its first stay holds a handle that leads nowhere.
    OnDeviceLeft(found.path);
    const uint32_t index = Devices.count.load();
    if (index >= MAX_DEVICES) return;
    DeviceEntry& added = Devices.entries[index];
    added = found;
    added.path[PATH_UNITS - 1] = 0;  // the row text must end inside the field

    char16_t text[TEXT_UNITS];
    ListInsertRow(index, added.path);
    FormatFirmwareVersion(text, added.versionA, added.versionB);
    ListSetCell(index, COLUMN_FIRMWARE, text);
    FormatHardwareVersion(text, added.hardwareA, added.hardwareB);
    ListSetCell(index, COLUMN_HARDWARE, text);
    Devices.count.store(index + 1);
    ShowStatus(index, state, 0);
    if (listing.hasTxid) ShowTxid(index, listing.txid);
}

void OnDeviceLeft(const char16_t* path) {
    const uint32_t count = Devices.count.load();
    for (uint32_t i = count; i-- > 0;) {
        DeviceEntry& entry = Devices.entries[i];
        if (!SamePath(entry.path, path) || !MoveAllowed(UM_DEVICE_LEFT, entry.state, NO_ROW)) continue;
        // No worker holds it: the window closes it, as it does nothing else with it.
        const DeviceHandle handle = entry.link.handle;
        RemoveRow(i);
        HidCloseDevice(handle);
    }
}

void OnSetTxid(DeviceHandle handle, uint32_t txid) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    const uint32_t state = Devices.entries[index].state;
    if (!MoveAllowed(UM_SET_TXID, state, state)) return;
    ShowTxid(index, txid);
    if (ProvisioningMode) RefreshTxidField();
}

void OnSetStatus(DeviceHandle handle, uint32_t statusWord) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    const uint32_t state = StatusState(statusWord);
    if (!MoveAllowed(UM_SET_STATUS, Devices.entries[index].state, state)) return;
    ShowStatus(index, state, StatusPercent(statusWord));
}

bool OnGetDevice(DeviceHandle handle, DeviceEntry* copy) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return false;
    *copy = Devices.entries[index];
    return true;
}

void OnRemoveDevice(DeviceHandle handle) {
    uint32_t index;
    if (!FindEntry(handle, &index)) return;
    if (!MoveAllowed(UM_REMOVE_DEVICE, Devices.entries[index].state, NO_ROW)) return;
    RemoveRow(index);
}

intptr_t OnUpdatePressed() {
    // A refused start ID starts nothing: the operator meant other IDs than the counter's.
    if (ProvisioningMode && !ReadProvisioningInputs()) return 1;

    DeviceHandle unstarted[MAX_DEVICES];
    uint32_t unstartedCount = 0;
    for (uint32_t i = 0; i < Devices.count.load(); ++i) {
        DeviceEntry& entry = Devices.entries[i];
        if (entry.state != JOB_READY) continue;
        entry.state = JOB_STARTED;
        HoldSessionWhileBusy();
        if (StartUpdateJob(entry.link.handle)) continue;
        ShowStatus(i, JOB_FAILED, 0);
        unstarted[unstartedCount++] = entry.link.handle;
    }

    // A device without a worker would keep its failed row for ever, and with it the window that may not
    // close: the window does what the worker would, the failure message, then the hold, then the row goes.
    // Only after the loop: the message box lets other messages in, and a removal meanwhile would shift the
    // entries under an index.
    for (uint32_t i = 0; i < unstartedCount; ++i) {
        char16_t text[TEXT_UNITS];
        char16_t caption[TEXT_UNITS];
        if (LoadFailureTexts(text, caption)) ShowFailureMessage(text, caption);
        HoldFailedRow(unstarted[i]);
    }
    return 1;
}

intptr_t OnHoldTimer() {
    // Any program can send the timer's message too: a row goes only once its whole hold has passed.
    const uint32_t now = GetTicks();
    uint32_t kept = 0;
    uint32_t soonest = OUTCOME_HOLD_MS;
    for (uint32_t i = 0; i < HeldRowCount; ++i) {
        const uint32_t held = now - HeldRows[i].since;
        if (held >= OUTCOME_HOLD_MS) {
            ReleaseHeldRow(HeldRows[i].handle);
            continue;
        }
        if (OUTCOME_HOLD_MS - held < soonest) soonest = OUTCOME_HOLD_MS - held;
        HeldRows[kept++] = HeldRows[i];
    }
    HeldRowCount = kept;
    if (HeldRowCount > 0 && !StartHoldTimer(soonest)) ReleaseAllHeldRows();
    return 1;
}

bool AnyDeviceBusy() {
    const uint32_t count = Devices.count.load();
    for (uint32_t i = 0; i < count; ++i)
        if (!Within(READY, Devices.entries[i].state) && !Within(DONE, Devices.entries[i].state)) return true;
    return false;
}

intptr_t OnAutoStartClicked() {
    // Ticked: what Update does, for the rows ready now; from then on each new ready row follows at once.
    if (IsButtonChecked(IDC_AUTO_START)) OnUpdatePressed();
    return 1;
}

void StartAttachedRows() {
    bool ready = false;
    const uint32_t count = Devices.count.load();
    for (uint32_t i = 0; i < count; ++i) ready = ready || Devices.entries[i].state == JOB_READY;
    if (ready && IsButtonChecked(IDC_AUTO_START)) OnUpdatePressed();
}

// No restart or logoff while a device is busy, so that none is left half flashed.
intptr_t OnQueryEndSession() { return AnyDeviceBusy() ? 0 : 1; }

intptr_t OnCloseRequested() {
    if (!AnyDeviceBusy()) EndMainDialog();
    return 1;
}
