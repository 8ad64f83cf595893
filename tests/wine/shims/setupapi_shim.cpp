// Test-only setupapi.dll: lists the simulated devices on the bus (the server's bus file, or the present
// devices of VELTRA_SIM_DEVICES) as present HID interfaces whose paths are the devices' named pipes. It
// answers only the calls that device discovery makes, and checks their arguments as strictly as the real
// library does, so a wrong record size or flag shows up here too.
#define _SETUPAPI_
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "device_config.h"
#include "shim_log.h"

namespace {

// The same value that the hid.dll shim returns from HidD_GetHidGuid, so the GUID a program gets
// there is accepted here.
const GUID HID_INTERFACE_CLASS = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Marks a handle as one of our lists; ListFromHandle refuses a list without it.
const uint32_t LIST_MAGIC = 0x5653494Du;
const DWORD EXPECTED_FLAGS = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// 4 (cbSize) + 16 (GUID) + 4 (Flags) + 4 (Reserved) = 28. In a 64-bit build Reserved grows to 8
// bytes and this stops the compilation.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "the interface record of a 32-bit process");
// 4 bytes of cbSize and one 2-byte character, packed without padding. Callers must put this 6 in
// cbSize, not the size of their buffer.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6, "the detail record's fixed part, 32-bit");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4, "the path follows cbSize");

// What an HDEVINFO points to here: a snapshot taken when the list is created. Later changes of the
// bus show only in a new list.
struct ShimList {
    uint32_t magic;
    std::vector<std::wstring> paths;  // present interfaces in enumeration order
};

ShimList* ListFromHandle(HDEVINFO handle) {
    ShimList* list = static_cast<ShimList*>(handle);
    // Null and INVALID_HANDLE_VALUE are ruled out first, because reading magic dereferences the
    // handle.
    if (list == nullptr || handle == INVALID_HANDLE_VALUE || list->magic != LIST_MAGIC) return nullptr;
    return list;
}

// Logs before setting the error, since the file calls inside ShimLog can change the thread's last
// error.
BOOL Fail(DWORD error, const char* call) {
    ShimLog("%s -> error %lu", call, error);
    SetLastError(error);
    return FALSE;
}

// The interface a record of ours stands for: Reserved holds its index plus one.
bool InterfaceIndex(ShimList* list, const SP_DEVICE_INTERFACE_DATA* record, size_t* index) {
    if (record == nullptr || record->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return false;
    // Zero is a record that was never filled in. With two paths, Reserved may be 1 or 2, standing
    // for index 0 or 1; 3 is refused.
    if (record->Reserved == 0 || record->Reserved > list->paths.size()) return false;
    *index = size_t(record->Reserved - 1);
    return true;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    // Flags must match exactly, so an additional flag is refused just like a missing one.
    if (classGuid == nullptr || !IsEqualGUID(*classGuid, HID_INTERFACE_CLASS) || enumerator != nullptr ||
        parent != nullptr || flags != EXPECTED_FLAGS) {
        ShimLog("SetupDiGetClassDevsW: unexpected arguments (flags 0x%lx)", flags);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    SimDeviceList config;
    std::vector<SimListedDevice> onBus;
    std::string error;
    // The configuration comes first because it says whether there is a bus file. Both are read
    // anew on each call, so a device added or removed shows at the next discovery.
    if (!ReadSimConfigFromEnvironment(&config, &error) || !ReadSimBus(config, &onBus, &error)) {
        ShimLog("SetupDiGetClassDevsW: %s", error.c_str());
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ShimList* list = new ShimList;
    list->magic = LIST_MAGIC;
    for (const SimListedDevice& device : onBus) list->paths.push_back(ConfigWiden(device.path));
    ShimLog("SetupDiGetClassDevsW -> %u interfaces", unsigned(list->paths.size()));
    // An empty bus still gives a valid handle; the first enumeration call then ends with
    // ERROR_NO_MORE_ITEMS. The caller must release it with SetupDiDestroyDeviceInfoList.
    return list;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                        DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA record) {
    ShimList* list = ListFromHandle(handle);
    if (list == nullptr) return Fail(ERROR_INVALID_HANDLE, "SetupDiEnumDeviceInterfaces");
    if (deviceInfo != nullptr || classGuid == nullptr) return Fail(ERROR_INVALID_PARAMETER, "SetupDiEnumDeviceInterfaces");
    // The caller sets cbSize before each call; a wrong size is reported before the index is looked
    // at.
    if (record == nullptr || record->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, "SetupDiEnumDeviceInterfaces");
    }
    // Another interface class is treated as having no members, so it ends the enumeration like an
    // index past the end.
    if (!IsEqualGUID(*classGuid, HID_INTERFACE_CLASS) || memberIndex >= list->paths.size()) {
        return Fail(ERROR_NO_MORE_ITEMS, "SetupDiEnumDeviceInterfaces");
    }
    record->InterfaceClassGuid = HID_INTERFACE_CLASS;
    record->Flags = SPINT_ACTIVE;
    // The plus one keeps index 0 apart from a zeroed record; InterfaceIndex takes it off again.
    record->Reserved = ULONG_PTR(memberIndex) + 1;
    ShimLog("SetupDiEnumDeviceInterfaces(%lu) -> ok", memberIndex);
    return TRUE;
}

// Supports the usual two calls: one with a null detail and size 0 to learn the needed size, then
// one with a buffer. A caller with a large enough buffer can skip the first.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA record,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    ShimList* list = ListFromHandle(handle);
    if (list == nullptr) return Fail(ERROR_INVALID_HANDLE, "SetupDiGetDeviceInterfaceDetailW");
    size_t index = 0;
    if (!InterfaceIndex(list, record, &index)) return Fail(ERROR_INVALID_PARAMETER, "SetupDiGetDeviceInterfaceDetailW");
    if (deviceInfo != nullptr && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailW");
    }
    const std::wstring& path = list->paths[index];
    // Counts the terminator: a path of 13 units needs 4 + 14 * 2 = 32 bytes.
    DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    // Set before the buffer checks, so a caller whose buffer is missing or too small still learns
    // the size.
    if (requiredSize != nullptr) *requiredSize = needed;
    if (detail == nullptr) {
        // A null buffer with size 0 is the size query; a null buffer with a claimed size is a
        // caller's mistake and gets a different error.
        return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER,
                    "SetupDiGetDeviceInterfaceDetailW");
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return Fail(ERROR_INVALID_USER_BUFFER, "SetupDiGetDeviceInterfaceDetailW");
    }
    if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, "SetupDiGetDeviceInterfaceDetailW");
    // The extra unit copies the terminator; the size check above ensures that it fits.
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    if (deviceInfo != nullptr) {
        deviceInfo->ClassGuid = HID_INTERFACE_CLASS;
        // Made up from the list position, starting at 1, and so meaningful only within this list.
        deviceInfo->DevInst = DWORD(index + 1);
        deviceInfo->Reserved = ULONG_PTR(index + 1);
    }
    ShimLog("SetupDiGetDeviceInterfaceDetailW(%u) -> %u units", unsigned(index), unsigned(path.size()));
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    ShimList* list = ListFromHandle(handle);
    if (list == nullptr) return Fail(ERROR_INVALID_HANDLE, "SetupDiDestroyDeviceInfoList");
    list->magic = 0;
    // Ends the ownership that began in SetupDiGetClassDevsW. Records taken from the list hold only
    // an index, so they are of no use afterwards.
    delete list;
    ShimLog("SetupDiDestroyDeviceInfoList -> ok");
    return TRUE;
}

}  // extern "C"
