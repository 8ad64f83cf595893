// The device table under the engine's records and messages from anywhere: a monitor that lists devices,
// ready or done, and reports devices gone from the bus; workers that copy their entries, send progress,
// their IDs and outcomes and remove their rows, all through the engine's channel, and now and then a record
// that breaks the rows' rules; the operator's Update, Close and automatic start; time passing for the holds
// the window keeps itself; and messages from other programs, which reach the portable window by their
// number alone, among them a second initialisation and the window's timer. Everything runs on one thread,
// as the UI thread handles one message at a time; the target brings its own platform. After every step the
// table must hold:
//   - at most MAX_DEVICES entries, with unique handles, each of a device that the monitor listed and that
//     is still open, in step with the list rows (one row per entry, same order, same path); a ready row
//     stays until its device is updated or gone from the bus;
//   - no state above JOB_DONE, no row that was busy back in JOB_READY, and a done row done for good; a
//     record that breaks the rules leaves its row as it was;
//   - a worker's removal clears its row, a departure only a ready or done row, whose device the window
//     then closes; Close ends the dialog only when every row is ready or done;
//   - at most one worker per device, none for a done row, and none left ready while automatic start is on;
//   - one initialisation, one monitor and five columns (six in provisioning mode), whatever is forged; the
//     row of a job that could not start keeps its failure 2 s (unless no timer was to be had).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/device_rows.h"
#include "app/main_window.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/digest.h"
#include "platform/hid.h"
#include "platform/record_file.h"
#include "platform/registry.h"
#include "platform/station.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"
#include "tests/fuzz/fuzz_input.h"
#include "update/device_monitor.h"
#include "update/engine_channel.h"
#include "update/update_job.h"

constexpr uint32_t DEVICE_POOL = 14;  // more than the table holds, so that the monitor can meet a full table

struct DeviceObject {
    bool open;    // held by the monitor's listing or by its worker
    bool listed;  // a row has been added for it and not yet removed by its worker or the unstarted path
};

namespace {

enum WorkerPhase { COPY, PROGRESS, OUTCOME, REMOVE, GONE };

struct Worker {
    DeviceHandle handle;
    WorkerPhase phase;
};

struct Row {
    std::u16string path;
};

FuzzInput In;
DeviceObject Pool[DEVICE_POOL];
bool AutoStartTicked = false;
bool NextStartFails = false;
std::vector<Worker> Workers;
std::vector<Row> Rows;
uint32_t PreviousState[DEVICE_POOL];
bool DialogEnded = false;

// The fake clock, and the window's one timer.
uint32_t Ticks = 0;
bool TimerPending = false;
uint32_t TimerStart = 0;
uint32_t TimerMs = 0;
bool TimerRefused = false;  // this step: without a timer, held rows may go at once

// The initialisation, which the platform's calls of it may only be made in.
bool Initialising = false;
uint32_t MonitorsStarted = 0;
uint32_t ColumnsAdded = 0;

// Devices whose worker could not start, and when their failure was shown.
bool Unstarted[DEVICE_POOL];
uint32_t UnstartedAt[DEVICE_POOL];

void Check(bool condition) {
    if (!condition) std::abort();
}

DeviceHandle PoolHandle(uint32_t i) { return &Pool[i % DEVICE_POOL]; }

uint32_t PoolIndex(DeviceHandle handle) {
    for (uint32_t i = 0; i < DEVICE_POOL; ++i)
        if (handle == &Pool[i]) return i;
    std::abort();
}

std::u16string PathOf(uint32_t i) { return u"\\\\?\\hid#fuzz#" + std::u16string(1, char16_t(u'a' + i)); }

bool LiveWorker(DeviceHandle handle) {
    for (const Worker& worker : Workers)
        if (worker.handle == handle && worker.phase != GONE) return true;
    return false;
}

void CheckTable() {
    const uint32_t count = Devices.count.load();
    Check(count <= MAX_DEVICES);
    Check(Rows.size() == count);
    bool seen[DEVICE_POOL] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const DeviceEntry& entry = Devices.entries[i];
        const uint32_t device = PoolIndex(entry.link.handle);  // aborts for a handle no device stands behind
        Check(!seen[device]);
        seen[device] = true;
        Check(Pool[device].open && Pool[device].listed);
        Check(Rows[i].path == entry.path);
        Check(entry.state <= JOB_DONE);
        Check(!(PreviousState[device] != JOB_READY && entry.state == JOB_READY));
        Check((PreviousState[device] == JOB_DONE) == (entry.state == JOB_DONE));
        Check(!(AutoStartTicked && entry.state == JOB_READY));
        PreviousState[device] = entry.state;
    }
    for (uint32_t device = 0; device < DEVICE_POOL; ++device) {
        // Only a row whose job has an outcome may go before its worker removes it; a ready row never.
        if (Pool[device].listed && !LiveWorker(PoolHandle(device))) Check(seen[device]);
        if (!seen[device]) PreviousState[device] = JOB_READY;
    }
}

// ---- the steps ------------------------------------------------------------------------------------------

void MonitorLists() {
    if (Devices.count.load() >= MAX_DEVICES) return;  // the monitor waits for room
    uint32_t device = In.Byte() % DEVICE_POOL;
    for (uint32_t tries = 0; tries < DEVICE_POOL && Pool[device].open; ++tries) device = (device + 1) % DEVICE_POOL;
    if (Pool[device].open) return;
    DeviceEntry found = DeviceEntry();
    found.link = DeviceLink{PoolHandle(device), 2};
    const std::u16string path = PathOf(device);
    std::memcpy(found.path, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    found.hardwareA = In.Word32();
    found.hardwareB = In.Word32() & 0x3FFFF;
    found.versionA = In.Word32();
    found.versionB = In.Word32();
    found.state = In.Byte();  // whatever the monitor held, the row starts ready, or done when listed so
    AttachedListing listing = AttachedListing();
    listing.done = In.Byte() % 4 == 0;
    listing.hasTxid = listing.done && ProvisioningMode;
    listing.txid = In.Word32();
    Pool[device].open = true;
    Pool[device].listed = true;
    Check(SendListing(found, listing));
    const uint32_t count = Devices.count.load();
    if (count == 0 || Devices.entries[count - 1].link.handle != PoolHandle(device)) {
        // Gone at once: started automatically, its worker could not start, and no timer held its failure.
        Check(AutoStartTicked && !listing.done && !Pool[device].open);
        return;
    }
    // Automatic start may have started the new row at once: it is the last row all the same.
    const uint32_t state = Devices.entries[count - 1].state;
    Check(listing.done ? state == JOB_DONE : (state == JOB_READY) != AutoStartTicked);
    PreviousState[device] = listing.done ? JOB_DONE : JOB_READY;
}

// The monitor no longer finds a device on the bus, listed or not: its row goes if no worker holds it.
// A message from outside may come first (a click that starts the row, a timer that ends a hold).
void MonitorSeesDeparture() {
    const uint32_t device = In.Byte() % DEVICE_POOL;
    bool listed = false;
    for (uint32_t i = 0; i < Devices.count.load(); ++i) listed = listed || Devices.entries[i].link.handle == PoolHandle(device);
    const std::u16string path = PathOf(device);
    Check(SendDeparture(path.c_str()));
    bool still = false;
    for (uint32_t i = 0; i < Devices.count.load(); ++i) {
        if (Devices.entries[i].link.handle != PoolHandle(device)) continue;
        still = true;
        Check(Devices.entries[i].state != JOB_READY && Devices.entries[i].state != JOB_DONE);
    }
    if (listed && !still) Check(!Pool[device].open);
}

void TickAutoStart() {
    AutoStartTicked = !AutoStartTicked;
    NextStartFails = In.Byte() % 8 == 0;
    Check(MainWindowProcedure(WINDOW_AUTO_START_CLICKED) == 1);
}

void WorkerStep(Worker& worker) {
    const uint32_t device = PoolIndex(worker.handle);
    switch (worker.phase) {
    case COPY: {
        DeviceEntry copy = DeviceEntry();
        copy.link.handle = worker.handle;
        bool listed = false;
        for (uint32_t i = 0; i < Devices.count.load(); ++i) listed = listed || Devices.entries[i].link.handle == worker.handle;
        const bool copied = CopyListedEntry(worker.handle, &copy);
        Check(copied == listed);
        if (copied) Check(copy.link.handle == worker.handle && copy.link.sequence == 2 && copy.path == PathOf(device));
        worker.phase = PROGRESS;
        return;
    }
    case PROGRESS: {
        if (In.Byte() % 8 == 0) Check(SendTxid(worker.handle, In.Word32()));
        const uint32_t state = JOB_STARTED + In.Byte() % 4;
        Check(SendStatus(worker.handle, StatusWord(In.Byte() % 101, state)));
        if (In.Byte() & 1) worker.phase = OUTCOME;
        return;
    }
    case OUTCOME:
        Check(SendStatus(worker.handle, StatusWord(0, In.Byte() & 1 ? JOB_SUCCEEDED : JOB_FAILED)));
        worker.phase = REMOVE;
        return;
    case REMOVE:
        Check(SendRemoval(worker.handle));
        for (uint32_t i = 0; i < Devices.count.load(); ++i) Check(Devices.entries[i].link.handle != worker.handle);
        Pool[device].listed = false;
        HidCloseDevice(worker.handle);
        worker.phase = GONE;
        return;
    case GONE: return;
    }
}

// A sender that has gone wrong or comes late sends, through the engine's own channel, a record that the
// row's state must refuse: a status for a ready row, a ready status or a state above failed for a busy row,
// any status after the outcome, the removal of a row without its outcome, a second listing of a listed
// device. The row must stand as it was.
void WrongMove() {
    const uint32_t rows = Devices.count.load();
    if (rows == 0) return;
    const DeviceEntry row = Devices.entries[In.Byte() % rows];
    const uint32_t before = row.state;
    // A row the window holds itself may go while the record waits, as another program's message (the timer's)
    // may reach the window first: a later listing of its device would then rightly be taken.
    if (Unstarted[PoolIndex(row.link.handle)]) return;
    const bool outcome = before == JOB_SUCCEEDED || before == JOB_FAILED;
    switch (In.Byte() % 3) {
    case 0: {
        uint32_t state = In.Byte();
        if (before == JOB_READY) state = JOB_STARTED + state % 6;                    // any job state
        else if (!outcome) state = state % 2 ? JOB_READY : JOB_FAILED + 1 + In.Word32() % 0xFFF9;
        else state %= JOB_FAILED + 1;                                               // any state at all
        Check(SendStatus(row.link.handle, StatusWord(In.Byte() % 101, state)));
        break;
    }
    case 1:
        if (outcome) return;  // the worker's own removal
        Check(SendRemoval(row.link.handle));
        break;
    default: {
        DeviceEntry again = row;
        again.state = In.Byte();
        Check(SendListing(again));
        break;
    }
    }
    bool found = false;
    for (uint32_t i = 0; i < Devices.count.load(); ++i) {
        if (Devices.entries[i].link.handle != row.link.handle) continue;
        found = true;
        Check(Devices.entries[i].state == before);
    }
    Check(found);
}

// Another program's message, as the platform's dialog procedure hands it on: by its number alone, whatever
// its parameters were. The engine's messages (a wake that finds only what the engine queued), a second
// initialisation, the timer's message, and numbers that are not the window's.
void ForgedMessage() {
    static const uint32_t NUMBERS[] = {UM_ADD_DEVICE,  UM_SET_STATUS, UM_GET_DEVICE,     UM_REMOVE_DEVICE,
                                       UM_DEVICE_LEFT, UM_SET_TXID,   WINDOW_INIT,       WINDOW_HOLD_TIMER,
                                       WINDOW_AUTO_START_CLICKED};
    const uint8_t pick = In.Byte();
    const uint32_t message = pick < 240 ? NUMBERS[pick % 9] : 0x8006 + pick % 16;
    const bool handled = MainWindowProcedure(message) != 0;
    Check(handled == (IsEngineMessage(message) || message == WINDOW_HOLD_TIMER || message == WINDOW_AUTO_START_CLICKED));
}

// Time passes; the timer runs out when its time has come.
void TimePasses(uint32_t ms) {
    Ticks += ms;
    if (!TimerPending || Ticks - TimerStart < TimerMs) return;
    TimerPending = false;
    Check(MainWindowProcedure(WINDOW_HOLD_TIMER) == 1);
}

void PressUpdate() {
    NextStartFails = In.Byte() % 8 == 0;
    OnUpdatePressed();
}

void PressClose() {
    bool allReady = true;
    for (uint32_t i = 0; i < Devices.count.load(); ++i)
        allReady = allReady && (Devices.entries[i].state == JOB_READY || Devices.entries[i].state == JOB_DONE);
    DialogEnded = false;
    OnCloseRequested();
    Check(DialogEnded == allReady);
    DialogEnded = false;  // the fuzzed dialog goes on, so that later steps still meet a table
}

}  // namespace

// ---- the platform ---------------------------------------------------------------------------------------

intptr_t SendToMainWindow(uint32_t message, uintptr_t, intptr_t) {
    // Every sender here is on the UI thread, which sends to its own window by calling its procedure. Now and
    // then another program's message reaches the window first, while the sender's record waits in the queue.
    if (In.Byte() % 4 == 0) ForgedMessage();
    return MainWindowProcedure(message);
}

void EndMainDialog() { DialogEnded = true; }
void RequestMainWindowClose() { SendToMainWindow(WINDOW_CLOSE_REQUESTED, 0, 0); }
void SetSessionHeld(bool) {}

// The dialog's frame, columns and provisioning fields are set up by the one initialisation only.
void SetMainWindowTitle(const char16_t*) { Check(Initialising); }
void ShowMainWindowIcons() { Check(Initialising); }
void ShowControl(int) { Check(Initialising); }
void SetFieldText(int, const char16_t*) { Check(Initialising); }
void CheckButton(int) { Check(Initialising); }
void ListUseDetailsView() { Check(Initialising); }
void ListAddColumn(uint32_t, const char16_t*, uint32_t) {
    Check(Initialising);
    ++ColumnsAdded;
}

bool StartThread(ThreadRoutine routine, void* argument) {
    if (routine == MonitorThread) {
        Check(Initialising);
        ++MonitorsStarted;
        return true;  // it lists through MonitorLists
    }
    Check(routine == UpdateThread);
    const DeviceHandle handle = static_cast<DeviceHandle>(argument);
    const uint32_t device = PoolIndex(handle);
    Check(Pool[device].listed);
    Check(!LiveWorker(handle));  // one worker per device
    for (uint32_t i = 0; i < Devices.count.load(); ++i)
        if (Devices.entries[i].link.handle == handle) Check(Devices.entries[i].state != JOB_DONE);
    if (NextStartFails) {
        Unstarted[device] = true;
        UnstartedAt[device] = Ticks;  // the failure message here closes at once
        return false;
    }
    Workers.push_back(Worker{handle, COPY});
    return true;
}

void HidCloseDevice(DeviceHandle device) {
    const uint32_t index = PoolIndex(device);
    DeviceObject& object = Pool[index];
    Check(object.open);
    for (uint32_t i = 0; i < Devices.count.load(); ++i) Check(Devices.entries[i].link.handle != device);
    if (Unstarted[index]) Check(TimerRefused || Ticks - UnstartedAt[index] >= OUTCOME_HOLD_MS);
    Unstarted[index] = false;
    object.open = false;
    object.listed = false;
}

bool StartHoldTimer(uint32_t ms) {
    if (In.Byte() % 16 == 0) {
        TimerRefused = true;
        return false;
    }
    TimerPending = true;
    TimerStart = Ticks;
    TimerMs = ms;
    return true;
}

void ListInsertRow(uint32_t row, const char16_t* path) {
    Check(row <= Rows.size());
    Rows.insert(Rows.begin() + row, Row{path});
}

void ListSetCell(uint32_t row, uint32_t column, const char16_t* text) {
    Check(row < Rows.size() && column > 0 && column < (ProvisioningMode ? 6u : 5u));
    Check(std::char_traits<char16_t>::length(text) < TEXT_UNITS);
}

void ListDeleteRow(uint32_t row) {
    Check(row < Rows.size());
    Rows.erase(Rows.begin() + row);
}

bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity) {
    const std::u16string text = u"text " + std::u16string(1, char16_t(u'0' + id % 10));
    Check(capacity > text.size());
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

void ShowFailureMessage(const char16_t*, const char16_t*) {}
void ShowWarningMessage(const char16_t*, const char16_t*) {}

bool GetFieldNumber(int, uint32_t* value) {
    *value = 1000;
    return true;
}
void SetFieldNumber(int, uint32_t) {}
bool FieldModified(int) { return false; }
void ClearFieldModified(int) {}
bool IsButtonChecked(int controlId) { return controlId == IDC_AUTO_START && AutoStartTicked; }

uint32_t GetTicks() { return Ticks; }
void SleepMs(uint32_t) {}
bool CreateTxidMutex() { return true; }
void LockTxid() {}
void UnlockTxid() {}

// One thread: a lock taken again before it is let go would deadlock the program.
void Take(bool* locked) {
    Check(!*locked);
    *locked = true;
}
void LetGo(bool* locked) {
    Check(*locked);
    *locked = false;
}
bool EngineQueueLocked = false;
bool AttachedDevicesLocked = false;
void LockEngineQueue() { Take(&EngineQueueLocked); }
void UnlockEngineQueue() { LetGo(&EngineQueueLocked); }
void LockAttachedDevices() { Take(&AttachedDevicesLocked); }
void UnlockAttachedDevices() { LetGo(&AttachedDevicesLocked); }
bool ReadStoredTxid(uint32_t*) { return false; }
bool ReadStoredTxidLast(uint32_t*) { return false; }
void WriteStoredTxid(uint32_t) {}

// No result record is kept here: its file is never found, so none of the rest is reached.
bool FindRecordFile(const char16_t*, char16_t*, uint32_t) { return false; }
RecordFile OpenRecordFile(const char16_t*) { return nullptr; }
bool AppendRecordText(RecordFile, const char*, uint32_t, uint32_t) { return false; }
void CloseRecordFile(RecordFile) {}
void ReadUtcTime(UtcTime* time) { *time = UtcTime(); }
bool ReadStationName(char16_t*, uint32_t) { return false; }
bool ComputeSha256(const uint8_t*, uint32_t, uint8_t*) { return false; }

// Nothing here opens or talks to a device: the monitor's listing is simulated above.
bool HidListInterfaces(HidInterfaceList**) { return false; }
HidPathResult HidGetInterfacePath(HidInterfaceList*, uint32_t, char16_t*) { return HID_PATH_END; }
void HidReleaseInterfaces(HidInterfaceList*) {}
bool HidOpenDevice(const char16_t*, DeviceHandle*) { return false; }
bool HidGetAttributes(DeviceHandle, uint16_t*, uint16_t*) { return false; }
bool HidWriteReport(DeviceHandle, const uint8_t*, uint32_t, uint32_t) { std::abort(); }
bool HidReadReport(DeviceHandle, uint8_t*, uint32_t, uint32_t) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    In = FuzzInput{data, size, 0};
    for (DeviceObject& object : Pool) object = DeviceObject();
    for (uint32_t& state : PreviousState) state = JOB_READY;
    for (bool& unstarted : Unstarted) unstarted = false;
    Workers.clear();
    Rows.clear();
    DialogEnded = false;
    AutoStartTicked = false;
    ProvisioningMode = In.Byte() & 1;
    NextTxid = 1000;
    Ticks = In.Word32();  // anywhere, also just before the clock wraps
    TimerPending = false;
    MonitorsStarted = 0;
    ColumnsAdded = 0;

    // The program's run: start-up, then the one initialisation of the dialog.
    ResetMainWindow();
    Initialising = true;
    Check(MainWindowProcedure(WINDOW_INIT) == 1);
    Initialising = false;
    const uint32_t columns = ProvisioningMode ? 6 : 5;
    Check(MonitorsStarted == 1 && ColumnsAdded == columns);

    for (uint32_t steps = 0; !In.Empty() && steps < 400; ++steps) {
        TimerRefused = false;
        const uint8_t step = In.Byte();
        switch (step % 11) {
        case 0: MonitorLists(); break;
        case 1: PressUpdate(); break;
        case 2: PressClose(); break;
        case 3: ForgedMessage(); break;
        case 4: TimePasses(uint32_t(In.Byte()) * 16); break;
        case 5: WrongMove(); break;
        case 6: MonitorSeesDeparture(); break;
        case 7: TickAutoStart(); break;
        default:
            if (!Workers.empty()) WorkerStep(Workers[In.Byte() % Workers.size()]);
            break;
        }
        CheckTable();
    }
    // The workers finish, as they always do, and the window's own holds end: then no row is left busy and
    // the window may close.
    TimerRefused = false;
    for (Worker& worker : Workers)
        while (worker.phase != GONE) {
            if (worker.phase == PROGRESS) worker.phase = OUTCOME;
            WorkerStep(worker);
        }
    while (TimerPending) TimePasses(OUTCOME_HOLD_MS);
    Check(MonitorsStarted == 1 && ColumnsAdded == columns);
    CheckTable();
    for (uint32_t i = 0; i < Devices.count.load(); ++i)
        Check(Devices.entries[i].state == JOB_READY || Devices.entries[i].state == JOB_DONE);
    return 0;
}
