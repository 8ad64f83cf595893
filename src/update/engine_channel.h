// The one way from the engine to the main window. The monitor and the update workers put a record of what
// they have to say, by value, into a queue that the process holds under one lock, then wake the window with
// a message that carries nothing; the UI thread handles every queued record in order, and a copy of an
// entry goes back inside the record that asked for it. A sender waits until its own record has been
// handled: the window's table changes only on the UI thread, and a worker stands still while its status is
// shown. Any program on the desktop can send the window the engine's message numbers; such a wake finds
// nothing but records that this process's own senders have queued, each of which is handled once.
#pragma once

#include <cstdint>

#include "common/device_entry.h"
#include "update/attached_devices.h"

struct EngineRecord {
    uint32_t kind;        // the engine message that wakes the window for it (common/messages.h)
    DeviceHandle handle;  // the device it is about
    uint32_t statusWord;  // of UM_SET_STATUS: (percent << 16) | state
    DeviceEntry entry;    // of UM_ADD_DEVICE: the device found; of UM_GET_DEVICE: the window's entry, given back;
                          // of UM_DEVICE_LEFT: the path of the device gone
    AttachedListing listing;  // of UM_ADD_DEVICE: whether the device is done, and its ID
    uint32_t txid;        // of UM_SET_TXID
    bool answered;        // of UM_GET_DEVICE: the window had an entry for the handle and gave it back
};

// The senders, never on the UI thread. Each waits until the window has handled its record; false when the
// window could not be woken (it is gone), and then the record has been withdrawn unhandled.
// The monitor: a device found and vetted, ready, or done when its job succeeded and it has not left since.
bool SendListing(const DeviceEntry& found, const AttachedListing& listing = AttachedListing());
bool SendDeparture(const char16_t* path);                   // the monitor: a listed device has left the bus
bool SendStatus(DeviceHandle handle, uint32_t statusWord);  // a worker: its progress or its outcome
bool SendTxid(DeviceHandle handle, uint32_t txid);          // a worker: the ID its job was given
bool SendRemoval(DeviceHandle handle);                     // a worker: its row may go
// A worker: its entry as the window keeps it. False when the window is gone or has no entry for the handle;
// `entry` is then left as it was.
bool CopyListedEntry(DeviceHandle handle, DeviceEntry* entry);

// The UI thread, on a wake: hands every queued record to `handle`, oldest first, under the queue's lock;
// what the handler leaves in the record goes back to its sender.
typedef void (*EngineRecordHandler)(EngineRecord* record);
void HandleEngineRecords(EngineRecordHandler handle);
