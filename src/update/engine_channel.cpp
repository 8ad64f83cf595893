#include "update/engine_channel.h"

#include "common/messages.h"
#include "platform/system.h"
#include "platform/window.h"

namespace {

// Every sender waits on one record at a time: the monitor and at most one worker per listed device.
constexpr uint32_t QUEUE_ROOM = MAX_DEVICES + 1;

enum RecordPhase : uint32_t {
    RECORD_FREE,
    RECORD_QUEUED,   // its sender waits in its wake
    RECORD_HANDLED,  // the window's answer waits for its sender
};

struct QueuedRecord {
    RecordPhase phase;
    uint64_t order;  // when it was queued: the oldest is handled first
    EngineRecord record;
};

// Guarded by the engine queue lock (platform/system.h).
QueuedRecord Queue[QUEUE_ROOM];
uint64_t NextOrder = 0;

QueuedRecord* Enqueue(const EngineRecord& record) {
    LockEngineQueue();
    QueuedRecord* place = nullptr;
    for (QueuedRecord& candidate : Queue) {
        if (candidate.phase != RECORD_FREE) continue;
        place = &candidate;
        place->phase = RECORD_QUEUED;
        place->order = NextOrder++;
        place->record = record;
        break;
    }
    UnlockEngineQueue();
    return place;
}

// With the lock held.
QueuedRecord* OldestQueued() {
    QueuedRecord* oldest = nullptr;
    for (QueuedRecord& candidate : Queue)
        if (candidate.phase == RECORD_QUEUED && (!oldest || candidate.order < oldest->order)) oldest = &candidate;
    return oldest;
}

bool SendEngineRecord(EngineRecord* record) {
    QueuedRecord* place;
    // There is room for every sender at once, so a wait here is only for a sender just leaving its place.
    while ((place = Enqueue(*record)) == nullptr) SleepMs(1);
    // Queued before the wake goes out, so the wake, or any handled before it, finds the record.
    SendToMainWindow(record->kind, 0, 0);
    LockEngineQueue();
    const bool handled = place->phase == RECORD_HANDLED;
    if (handled) *record = place->record;
    // A record the window did not take is withdrawn with its place: no later wake may act on it.
    place->phase = RECORD_FREE;
    UnlockEngineQueue();
    return handled;
}

EngineRecord MakeRecord(uint32_t kind, DeviceHandle handle) {
    EngineRecord record = EngineRecord();
    record.kind = kind;
    record.handle = handle;
    return record;
}

}  // namespace

bool SendListing(const DeviceEntry& found, const AttachedListing& listing) {
    EngineRecord record = MakeRecord(UM_ADD_DEVICE, found.link.handle);
    record.entry = found;
    record.listing = listing;
    return SendEngineRecord(&record);
}

bool SendDeparture(const char16_t* path) {
    EngineRecord record = MakeRecord(UM_DEVICE_LEFT, nullptr);
    CopyPath(record.entry.path, path);
    return SendEngineRecord(&record);
}

bool SendTxid(DeviceHandle handle, uint32_t txid) {
    EngineRecord record = MakeRecord(UM_SET_TXID, handle);
    record.txid = txid;
    return SendEngineRecord(&record);
}

bool SendStatus(DeviceHandle handle, uint32_t statusWord) {
    EngineRecord record = MakeRecord(UM_SET_STATUS, handle);
    record.statusWord = statusWord;
    return SendEngineRecord(&record);
}

bool SendRemoval(DeviceHandle handle) {
    EngineRecord record = MakeRecord(UM_REMOVE_DEVICE, handle);
    return SendEngineRecord(&record);
}

bool CopyListedEntry(DeviceHandle handle, DeviceEntry* entry) {
    EngineRecord record = MakeRecord(UM_GET_DEVICE, handle);
    if (!SendEngineRecord(&record) || !record.answered) return false;
    *entry = record.entry;
    return true;
}

void HandleEngineRecords(EngineRecordHandler handle) {
    // Under the lock throughout: no sender can withdraw a record while it is handled, and the handlers only
    // change the table and the list, on this thread, and never wait.
    LockEngineQueue();
    while (QueuedRecord* next = OldestQueued()) {
        handle(&next->record);
        next->phase = RECORD_HANDLED;
    }
    UnlockEngineQueue();
}
