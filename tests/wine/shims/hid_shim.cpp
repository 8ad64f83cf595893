// Test-only hid.dll: tells the identity of a simulated device from the handle the program opened on the
// device's named pipe. The pipe's name, as the handle reports it, picks the device in VELTRA_SIM_DEVICES.
#include <windows.h>
// This header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <map>
#include <string>

#include "device_config.h"
#include "shim_log.h"

namespace {

const GUID HID_INTERFACE_CLASS = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool PipeNameOfHandle(HANDLE handle, std::wstring* name) {
    union {
        FILE_NAME_INFO info;
        BYTE room[sizeof(FILE_NAME_INFO) + 1024 * sizeof(WCHAR)];
    } buffer;
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, &buffer, sizeof buffer)) return false;
    name->assign(buffer.info.FileName, buffer.info.FileNameLength / sizeof(WCHAR));
    return true;
}

// Attribute queries failed so far, by device name (one program, one monitor thread).
std::map<std::string, uint32_t> FailedAttributeQueries;

BOOL CALLBACK FindOwnDialog(HWND window, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[16];
    if (pid != GetCurrentProcessId() || !GetClassNameW(window, className, 16) || lstrcmpW(className, L"#32770") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The main window's icons as the program itself sees them: asked once, from inside the process, since
// another process's WM_GETICON is refused. Logged as "window icons: big=1 small=1".
void LogWindowIcons() {
    static bool logged = false;
    if (logged) return;
    logged = true;
    HWND dialog = nullptr;
    EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&dialog));
    DWORD_PTR big = 0;
    DWORD_PTR small = 0;
    if (dialog) {
        SendMessageTimeoutW(dialog, WM_GETICON, ICON_BIG, 0, SMTO_NORMAL, 5000, &big);
        SendMessageTimeoutW(dialog, WM_GETICON, ICON_SMALL, 0, SMTO_NORMAL, 5000, &small);
    }
    ShimLog("window icons: dialog=%d big=%d small=%d", dialog != nullptr, big != 0, small != 0);
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID guid) {
    if (guid != nullptr) *guid = HID_INTERFACE_CLASS;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    if (attributes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name;
    if (!PipeNameOfHandle(handle, &name)) {
        ShimLog("HidD_GetAttributes: no name for handle %p (error %lu)", handle, GetLastError());
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SimDeviceList config;
    std::string error;
    if (!ReadSimConfigFromEnvironment(&config, &error)) {
        ShimLog("HidD_GetAttributes: %s", error.c_str());
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    LogWindowIcons();
    std::wstring key = SimPipeKey(name);
    for (const SimListedDevice& device : config.devices) {
        if (SimPipeKey(ConfigWiden(device.path)) != key) continue;
        if (FailedAttributeQueries[device.name] < device.serving.attributesFailFirst) {
            ++FailedAttributeQueries[device.name];
            ShimLog("HidD_GetAttributes(%s): failed as asked", device.name.c_str());
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // A HID read returns one whole report; a pipe client reads bytes until told otherwise.
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
            ShimLog("HidD_GetAttributes(%s): message mode refused (error %lu)", device.name.c_str(), GetLastError());
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        attributes->Size = sizeof(HIDD_ATTRIBUTES);
        attributes->VendorID = device.config.vendorId;
        attributes->ProductID = device.config.productId;
        attributes->VersionNumber = 0x0100;
        ShimLog("HidD_GetAttributes(%s) -> %04x:%04x", device.name.c_str(), device.config.vendorId,
                device.config.productId);
        return TRUE;
    }
    ShimLog("HidD_GetAttributes: handle names an unknown pipe (%u units)", unsigned(name.size()));
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

}  // extern "C"
