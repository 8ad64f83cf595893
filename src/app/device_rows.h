// The rows of the listed devices: the table behind the list view and the handlers that change both, for
// the engine's records, the operator's buttons and the window's timer. Everything here runs on the UI
// thread only; other threads reach it through the engine's records (update/engine_channel.h).
#pragma once

#include <cstdint>

#include "common/device_table.h"
#include "update/attached_devices.h"

// Before the dialog opens: no row, none held, no reason registered against a restart or logoff.
void ResetDeviceRows();

// A record of each kind, as the engine's senders put it; each is taken only where the row's state allows it.
void OnAddDevice(const DeviceEntry& found, const AttachedListing& listing);
void OnSetStatus(DeviceHandle handle, uint32_t statusWord);
void OnSetTxid(DeviceHandle handle, uint32_t txid);
bool OnGetDevice(DeviceHandle handle, DeviceEntry* copy);  // false when no row holds the handle
void OnRemoveDevice(DeviceHandle handle);
void OnDeviceLeft(const char16_t* path);

// The window's events; each returns the window's answer.
intptr_t OnUpdatePressed();    // starts a job for every ready row
intptr_t OnCloseRequested();   // the close rule: ends the dialog unless a listed device is busy
intptr_t OnQueryEndSession();  // a restart or logoff: 0 refuses it while a device is busy
intptr_t OnHoldTimer();        // the rows of jobs that could not start go once their failure has been held
intptr_t OnAutoStartClicked();  // the check box "Start each transmitter when attached"

// After the engine's records: with automatic start ticked, every ready row starts as Update starts it. Not
// while the records are handled, as a start may show a message box.
void StartAttachedRows();

// Some listed device is in a state other than JOB_READY and JOB_DONE: its job runs or its outcome is still
// shown.
bool AnyDeviceBusy();
