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

void OnAddDevice(const DeviceEntry* entry);
void OnSetStatus(uintptr_t statusWord, DeviceHandle handle);
void OnGetDevice(DeviceEntry* copy, DeviceHandle handle);
void OnRemoveDevice(DeviceHandle handle);
void OnUpdatePressed();
void OnCloseRequested();  // ends the dialog unless a listed device is busy

// Some listed device is in a state other than JOB_READY: its job runs or its outcome is still shown.
bool AnyDeviceBusy();
// The answer to a restart or logoff: no while a device is busy, so that none is left half flashed.
bool EndSessionAllowed();

// Dispatches UM_ADD_DEVICE, UM_SET_STATUS, UM_GET_DEVICE and UM_REMOVE_DEVICE; false for any other message.
bool HandleDeviceMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
