// The one seam between the portable core and the operating system. Everything the core needs from the
// system is declared here; platform_win32 files implement it with the real Windows calls, platform_sim
// files with a simulated HID bus, an in-memory registry and a headless window for the native tests.
#pragma once

#include <cstdint>

#include "common/report.h"

// ---- HID interfaces -------------------------------------------------------------------------------------

struct HidInterfaceList;  // the system's list of present HID interfaces

enum HidPathResult {
    HID_PATH_OK,      // the interface exists and its path was stored
    HID_PATH_FAILED,  // the interface exists but its path could not be had (for instance, too long)
    HID_PATH_END,     // no interface at this index: the list is done
};

// Room the system's path query offers: a path of at most 260 characters and its terminator.
constexpr uint32_t HID_QUERY_PATH_UNITS = 261;

bool HidListInterfaces(HidInterfaceList** list);
// Stores the zero-terminated path of interface `index` into `path` (HID_QUERY_PATH_UNITS units).
HidPathResult HidGetInterfacePath(HidInterfaceList* list, uint32_t index, char16_t* path);
void HidReleaseInterfaces(HidInterfaceList* list);

// Opens the interface for reading and writing with no sharing: fails while anybody else holds it.
bool HidOpenDevice(const char16_t* path, DeviceHandle* device);
bool HidGetAttributes(DeviceHandle device, uint16_t* vendorId, uint16_t* productId);
void HidCloseDevice(DeviceHandle device);

// Writes one whole report, waiting at most timeoutMs. True only when every byte went out in time; a write
// that does not end in time is cancelled. The buffer is not touched after the return.
bool HidWriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t timeoutMs);
// Reads one report, waiting at most timeoutMs. True only when exactly `size` bytes arrived in time;
// a time-out, an error and a short report all give false. The buffer is not touched after the return.
bool HidReadReport(DeviceHandle device, uint8_t* report, uint32_t size, uint32_t timeoutMs);

// ---- time ------------------------------------------------------------------------------------------------

uint32_t GetTicks();          // 32-bit millisecond clock; wraps
void SleepMs(uint32_t ms);    // never shorter than asked, and not much longer

// ---- threads and the lock -------------------------------------------------------------------------------

typedef uint32_t (*ThreadRoutine)(void* argument);

// Starts a detached thread running at once; the caller keeps no handle to it.
bool StartThread(ThreadRoutine routine, void* argument);
// False only when a simulated process is being torn down; the product's threads run until the process ends.
bool ThreadsKeepRunning();

bool CreateTxidMutex();
void LockTxid();    // waits without a time-out
void UnlockTxid();

// ---- the main window ------------------------------------------------------------------------------------

// Sends a message to the main window and waits until the UI thread has handled it.
intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
void EndMainDialog();
// While held, the system is told that a restart or logoff would cut short work that must not be cut short.
void SetSessionHeld(bool held);

// Message boxes owned by the main window, shown on the calling thread until the operator closes them.
void ShowFailureMessage(const char16_t* text, const char16_t* caption);  // OK button, error icon
void ShowWarningMessage(const char16_t* text, const char16_t* caption);  // OK button, no icon, US English

// The device list: one row per table entry, five columns.
void ListInsertRow(uint32_t row, const char16_t* path);
void ListSetCell(uint32_t row, uint32_t column, const char16_t* text);
void ListDeleteRow(uint32_t row);

// Provisioning fields of the main window.
bool GetFieldNumber(int controlId, uint32_t* value);  // false when the text is not an unsigned number
void SetFieldNumber(int controlId, uint32_t value);   // also clears the field's modified mark
bool FieldModified(int controlId);                    // typed into by the operator since last set
void ClearFieldModified(int controlId);               // the text stays; the modified mark goes
bool IsButtonChecked(int controlId);

// String table entry `id` into `buffer` (capacity units); false when it does not load.
bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity);

// ---- the stored transmitter ID ------------------------------------------------------------------------------

// False when the value is absent or unusable (not a 4-byte REG_DWORD, key not openable).
bool ReadStoredTxid(uint32_t* value);
// Creates the key when missing; failures are silent.
void WriteStoredTxid(uint32_t value);
