// The handlers of the engine's records and of the buttons that change the table of listed devices and the
// list view. Everything here runs on the UI thread only; other threads reach it through the engine's
// records (update/engine_channel.h).
#pragma once

#include <cstdint>

#include "common/device_table.h"

void ResetDeviceTable();

// A record of each kind, as the engine's senders put it; each is taken only where the row's state allows it.
void OnAddDevice(const DeviceEntry& found);
void OnSetStatus(DeviceHandle handle, uint32_t statusWord);
bool OnGetDevice(DeviceHandle handle, DeviceEntry* copy);  // false when no row holds the handle
void OnRemoveDevice(DeviceHandle handle);
void OnUpdatePressed();
void OnCloseRequested();  // ends the dialog unless a listed device is busy
// The window's timer: the rows of jobs that could not start go once their failure has been held.
void OnHoldTimer();

// Some listed device is in a state other than JOB_READY: its job runs or its outcome is still shown.
bool AnyDeviceBusy();
// The answer to a restart or logoff: no while a device is busy, so that none is left half flashed.
bool EndSessionAllowed();
