// The table of listed devices behind the main window's list view, and the handlers of the messages and
// buttons that change it. Everything here runs on the UI thread only; other threads reach it through
// SendToMainWindow. The one exception is the count, which the monitor reads to see whether there is room.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/device_entry.h"

struct DeviceTable {
    DeviceEntry entries[MAX_DEVICES];  // entry i is list row i
    std::atomic<uint32_t> count;
};

extern DeviceTable Devices;

void ResetDeviceTable();

// The messages carry no addresses: an add takes the monitor's offered entry and a copy fills the slot of
// the worker that waits for the handle (update/device_monitor.h, update/update_job.h).
void OnAddDevice();
void OnSetStatus(uintptr_t statusWord, DeviceHandle handle);
void OnGetDevice(DeviceHandle handle);
void OnRemoveDevice(DeviceHandle handle);
void OnUpdatePressed();
void OnCloseRequested();  // ends the dialog unless a listed device is busy

// Dispatches UM_ADD_DEVICE, UM_SET_STATUS, UM_GET_DEVICE and UM_REMOVE_DEVICE; false for any other message.
bool HandleDeviceMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
