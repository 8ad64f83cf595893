#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>  // HIDD_ATTRIBUTES; the functions themselves are bound at run time

#include "platform/hid.h"
#include "platform/hid_event_win32.h"
#include "platform/system_win32.h"

static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface record of a 32-bit process");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6, "fixed part of the detail record, 32-bit");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "paths pass between the two unchanged");

namespace {

// The fixed part of the detail record and room for a path of 260 characters and its terminator.
constexpr DWORD DETAIL_BUFFER_SIZE = 526;
static_assert(DETAIL_BUFFER_SIZE == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + (HID_QUERY_PATH_UNITS - 1) * 2,
              "the detail buffer holds exactly the longest path the caller takes");

typedef void(WINAPI* GetHidGuidFunction)(GUID*);
typedef BOOLEAN(WINAPI* GetAttributesFunction)(HANDLE, HIDD_ATTRIBUTES*);

// hid.dll is loaded from the system folder only, at first use, so that no copy beside the program or
// in the current directory is ever picked up.
INIT_ONCE HidBinding = INIT_ONCE_STATIC_INIT;
GetHidGuidFunction GetHidGuid = nullptr;
GetAttributesFunction GetAttributes = nullptr;
bool HidBound = false;
GUID HidClass;  // asked for at every enumeration; only the monitor thread enumerates

BOOL CALLBACK BindHid(INIT_ONCE*, void*, void**) {
    HMODULE hid = LoadSystemLibrary(L"hid.dll");
    if (!hid) return TRUE;
    GetHidGuid = BindFunction<GetHidGuidFunction>(hid, "HidD_GetHidGuid");
    GetAttributes = BindFunction<GetAttributesFunction>(hid, "HidD_GetAttributes");
    HidBound = GetHidGuid && GetAttributes;
    return TRUE;
}

bool HidReady() {
    InitOnceExecuteOnce(&HidBinding, BindHid, nullptr, nullptr);
    return HidBound;
}

HANDLE AsHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }
HDEVINFO AsInfoSet(HidInterfaceList* list) { return reinterpret_cast<HDEVINFO>(list); }

// How ReadFile or WriteFile took an overlapped transfer.
enum TransferStart { TRANSFER_REFUSED, TRANSFER_DONE, TRANSFER_PENDING };

TransferStart StartedAs(BOOL result) {
    if (result) return TRANSFER_DONE;
    return GetLastError() == ERROR_IO_PENDING ? TRANSFER_PENDING : TRANSFER_REFUSED;
}

// The count a started transfer moved within timeoutMs; 0 for a failure or a time-out. A transfer still
// under way at the time-out is cancelled and waited for: until it has ended the system may still use the
// caller's buffer.
DWORD FinishTransfer(DeviceHandle device, OVERLAPPED* transfer, TransferStart start, DWORD timeoutMs) {
    DWORD moved = 0;
    if (start != TRANSFER_REFUSED) {
        // A transfer that is already done needs no wait: one call into the system fewer per report. Only a
        // pending one may be asked whether it has completed meanwhile.
        const bool inTime = start == TRANSFER_DONE || HasOverlappedIoCompleted(transfer) ||
                            WaitForSingleObject(transfer->hEvent, timeoutMs) == WAIT_OBJECT_0;
        if (!inTime) CancelIoEx(AsHandle(device), transfer);
        if (!GetOverlappedResult(AsHandle(device), transfer, &moved, TRUE) || !inTime) moved = 0;
    }
    ReleaseTransfer(transfer);
    return moved;
}

}  // namespace

bool HidListInterfaces(HidInterfaceList** list) {
    if (!HidReady()) return false;
    GetHidGuid(&HidClass);
    HDEVINFO interfaces = SetupDiGetClassDevsW(&HidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (interfaces == INVALID_HANDLE_VALUE) return false;
    *list = reinterpret_cast<HidInterfaceList*>(interfaces);
    return true;
}

HidPathResult HidGetInterfacePath(HidInterfaceList* list, uint32_t index, char16_t* path) {
    SP_DEVICE_INTERFACE_DATA interfaceData;
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(AsInfoSet(list), nullptr, &HidClass, index, &interfaceData))
        return HID_PATH_END;
    union {
        SP_DEVICE_INTERFACE_DETAIL_DATA_W record;
        BYTE bytes[DETAIL_BUFFER_SIZE];
    } detail;
    detail.record.cbSize = sizeof detail.record;
    if (!SetupDiGetDeviceInterfaceDetailW(AsInfoSet(list), &interfaceData, &detail.record, DETAIL_BUFFER_SIZE,
                                          nullptr, nullptr))
        return HID_PATH_FAILED;
    const WCHAR* found = detail.record.DevicePath;
    uint32_t length = 0;
    while (length < HID_QUERY_PATH_UNITS - 1 && found[length] != 0) {
        path[length] = char16_t(found[length]);
        ++length;
    }
    path[length] = 0;
    return HID_PATH_OK;
}

void HidReleaseInterfaces(HidInterfaceList* list) { SetupDiDestroyDeviceInfoList(AsInfoSet(list)); }

bool HidOpenDevice(const char16_t* path, DeviceHandle* device) {
    // Overlapped, so that a read can be held to what remains of the reply window.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    *device = reinterpret_cast<DeviceHandle>(file);
    return true;
}

bool HidGetAttributes(DeviceHandle device, uint16_t* vendorId, uint16_t* productId) {
    if (!HidReady()) return false;
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof attributes;
    if (!GetAttributes(AsHandle(device), &attributes)) return false;
    *vendorId = attributes.VendorID;
    *productId = attributes.ProductID;
    return true;
}

void HidCloseDevice(DeviceHandle device) { CloseHandle(AsHandle(device)); }

bool HidWriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t timeoutMs) {
    OVERLAPPED transfer = {};
    if (!PrepareTransfer(&transfer)) return false;
    const TransferStart start = StartedAs(WriteFile(AsHandle(device), report, size, nullptr, &transfer));
    return FinishTransfer(device, &transfer, start, timeoutMs) == size;
}

bool HidReadReport(DeviceHandle device, uint8_t* report, uint32_t size, uint32_t timeoutMs) {
    OVERLAPPED transfer = {};
    if (!PrepareTransfer(&transfer)) return false;
    const TransferStart start = StartedAs(ReadFile(AsHandle(device), report, size, nullptr, &transfer));
    return FinishTransfer(device, &transfer, start, timeoutMs) == size;
}
