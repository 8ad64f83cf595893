// The handlers of the messages and buttons that change the table of listed devices and the list view.
// Everything here runs on the UI thread only; other threads reach it through SendToMainWindow.
#pragma once

#include <cstdint>

#include "common/device_table.h"

void ResetDeviceTable();

// The messages carry no addresses: an add takes the monitor's offered entry and a copy fills the slot of
// the worker that waits for the handle (common/device_table.h, update/update_job.h).
void OnAddDevice();
void OnSetStatus(uintptr_t statusWord, DeviceHandle handle);
void OnGetDevice(DeviceHandle handle);
void OnRemoveDevice(DeviceHandle handle);
void OnUpdatePressed();
void OnCloseRequested();  // ends the dialog unless a listed device is busy

// Some listed device is in a state other than JOB_READY: its job runs or its outcome is still shown.
bool AnyDeviceBusy();
// The answer to a restart or logoff: no while a device is busy, so that none is left half flashed.
bool EndSessionAllowed();

// Dispatches UM_ADD_DEVICE, UM_SET_STATUS, UM_GET_DEVICE and UM_REMOVE_DEVICE; false for any other message.
bool HandleDeviceMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
