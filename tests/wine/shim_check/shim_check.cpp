// Probes the shim DLLs and the device server under Wine the way the program's discovery and report exchange
// use them, and prints what it saw as JSON lines on stdout; the Python test holds the expectations.
//   shim_check.exe [timed read ms]
// setupapi is imported as the program imports it; hid.dll is loaded from system32 and bound by name.
#include <windows.h>
#include <setupapi.h>
#include <hidsdi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The size each request and reply must have: WriteReport fails on a shorter write, and Exchange
// treats a read of another length as no valid reply.
constexpr DWORD REPORT_BYTES = 281;
// Room for the 4-byte cbSize and 261 wide characters (4 + 261 * 2 = 526), so a path of up to 260
// units fits with its terminator.
constexpr DWORD DETAIL_BUFFER = 526;
constexpr DWORD REPLY_WINDOW = 2000;

typedef void(NTAPI* GetHidGuidFn)(LPGUID);
typedef BOOLEAN(NTAPI* GetAttributesFn)(HANDLE, PHIDD_ATTRIBUTES);

GetHidGuidFn GetHidGuid = nullptr;
GetAttributesFn GetAttributes = nullptr;
// Counter ticks per second. main fills it before the first NowMs call, which divides by it.
LARGE_INTEGER Frequency;

double NowMs() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // At 10,000,000 ticks per second, a counter of 5,000,000 gives 500.0 ms. Only differences
    // between two calls are used.
    return double(counter.QuadPart) * 1000.0 / double(Frequency.QuadPart);
}

// A path as a JSON string body.
std::string JsonText(const wchar_t* text) {
    std::string narrow;
    for (; *text; text++) {
        // Backslash and quote get a leading backslash, so \\.\pipe\x is printed as \\\\.\\pipe\\x.
        if (*text == L'\\' || *text == L'"') narrow.push_back('\\');
        // Control and non-ASCII units become '?', so nothing else needs a JSON escape and the
        // output does not depend on a code page.
        narrow.push_back(*text >= 0x20 && *text < 0x80 ? char(*text) : '?');
    }
    return narrow;
}

// Adds the line end itself and flushes, so lines already printed reach a redirected stdout even if
// a later probe hangs or crashes.
void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

uint32_t Le32(const uint8_t* at) {
    // Each byte is widened before its shift, so a high top byte does not overflow a signed int.
    // Bytes 09 00 00 00 give 9.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = uint8_t(value >> (8 * i));
}

// Blocks until the whole report is written. The device handle is opened for overlapped I/O, so
// even this plain write needs an OVERLAPPED and an event.
bool WriteReport(HANDLE device, const uint8_t* report) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    // The write may finish at once or stay pending; both go on to GetOverlappedResult for the byte
    // count.
    bool ok = WriteFile(device, report, REPORT_BYTES, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING;
    // Waiting here also keeps the OVERLAPPED on this stack frame alive until the system is done
    // with it.
    ok = ok && GetOverlappedResult(device, &overlapped, &written, TRUE) && written == REPORT_BYTES;
    CloseHandle(overlapped.hEvent);
    return ok;
}

// One timed read, as the program's: start it, wait, cancel on time-out and wait for the cancellation.
// Returns the byte count, -1 for a time-out and -2 for a failed read (error in *error).
int ReadReport(HANDLE device, uint8_t* buffer, DWORD timeoutMs, DWORD* error) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    int result = -2;
    *error = 0;
    // Any error but ERROR_IO_PENDING means the read never started, so there is nothing to wait for
    // or cancel.
    if (!ReadFile(device, buffer, REPORT_BYTES, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
    } else if (WaitForSingleObject(overlapped.hEvent, timeoutMs) == WAIT_OBJECT_0) {
        // The event is already signalled, so the result is fetched without waiting.
        if (GetOverlappedResult(device, &overlapped, &got, FALSE)) result = int(got);
        else *error = GetLastError();
    } else {
        CancelIoEx(device, &overlapped);
        // The cancelled read still owns buffer and overlapped until it ends, so the function must
        // not return before this wait. A report that arrives just before the cancellation still
        // counts as a time-out, with *error left at 0.
        if (!GetOverlappedResult(device, &overlapped, &got, TRUE)) *error = GetLastError();
        result = -1;
    }
    CloseHandle(overlapped.hEvent);
    return result;
}

// Sends one request and waits for the report carrying its number, dropping others, as the program does.
void Exchange(int index, HANDLE device, uint32_t sequence, uint32_t command) {
    // Byte 0 and everything after the two numbers stay zero: the sequence takes bytes 1 to 4, the
    // command bytes 5 to 8.
    uint8_t request[REPORT_BYTES] = {};
    PutLe32(request + 1, sequence);
    PutLe32(request + 5, command);
    double start = NowMs();
    if (!WriteReport(device, request)) {
        Print("{\"step\":\"exchange\",\"index\":%d,\"cmd\":%lu,\"ok\":false,\"write_error\":%lu}", index,
              (unsigned long)command, GetLastError());
        return;
    }
    int dropped = 0;
    // All reads share one window that starts before the write, so dropped reports cannot extend
    // it.
    for (;;) {
        double elapsed = NowMs() - start;
        uint8_t reply[REPORT_BYTES] = {};
        DWORD error = 0;
        // After 500 ms the next read gets the remaining 1500 ms. Once the window is used up, no
        // read starts, which also keeps a negative remainder out of the unsigned DWORD.
        int got = elapsed >= REPLY_WINDOW ? -1 : ReadReport(device, reply, DWORD(REPLY_WINDOW - elapsed), &error);
        // Only a full report with another number is dropped. A time-out, a failure or a short read
        // ends the exchange with ok false, and the zeroed reply then prints zeros for whatever was
        // not received.
        if (got == REPORT_BYTES && Le32(reply + 1) != sequence) {
            dropped++;
            continue;
        }
        Print("{\"step\":\"exchange\",\"index\":%d,\"cmd\":%lu,\"ok\":%s,\"size\":%d,\"error\":%lu,\"seq\":%lu,"
              "\"word_a\":%lu,\"word_b\":%lu,\"dropped\":%d,\"ms\":%.1f}",
              index, (unsigned long)command, got == REPORT_BYTES ? "true" : "false", got, error,
              (unsigned long)Le32(reply + 1), (unsigned long)Le32(reply + 25), (unsigned long)Le32(reply + 29), dropped,
              NowMs() - start);
        return;
    }
}

HANDLE OpenDevice(const wchar_t* path) {
    // Share mode 0 asks for sole use of the device. The overlapped flag is what lets ReadReport
    // give up after a time-out.
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void ProbeDevice(int index, const wchar_t* path, DWORD timedReadMs) {
    HANDLE device = OpenDevice(path);
    if (device == INVALID_HANDLE_VALUE) {
        Print("{\"step\":\"open\",\"index\":%d,\"ok\":false,\"error\":%lu}", index, GetLastError());
        return;
    }
    Print("{\"step\":\"open\",\"index\":%d,\"ok\":true}", index);
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof attributes;
    // This must come before any read: the hid.dll shim also switches the pipe handle to message
    // mode here, so that one read returns one report.
    if (!GetAttributes(device, &attributes)) {
        Print("{\"step\":\"attributes\",\"index\":%d,\"ok\":false,\"error\":%lu}", index, GetLastError());
        CloseHandle(device);
        return;
    }
    Print("{\"step\":\"attributes\",\"index\":%d,\"ok\":true,\"vendor\":%u,\"product\":%u}", index,
          attributes.VendorID, attributes.ProductID);
    // Tries the path again while the first handle is still open. Either outcome is only reported,
    // and a handle gained is closed at once so the exchanges run on the first one.
    HANDLE second = OpenDevice(path);
    Print("{\"step\":\"second_open\",\"index\":%d,\"ok\":%s,\"error\":%lu}", index,
          second == INVALID_HANDLE_VALUE ? "false" : "true", second == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

    // The two exchanges use different sequence numbers, so a late reply to the first is dropped by
    // the second.
    Exchange(index, device, 1, 1);
    uint8_t buffer[REPORT_BYTES];
    DWORD error = 0;
    double start = NowMs();
    // No request precedes this read. If the device stays silent, the result is -1 and the time
    // printed is close to timedReadMs.
    int got = ReadReport(device, buffer, timedReadMs, &error);
    Print("{\"step\":\"timed_read\",\"index\":%d,\"result\":%d,\"error\":%lu,\"ms\":%.1f}", index, got, error,
          NowMs() - start);
    Exchange(index, device, 2, 9);
    CloseHandle(device);

    // The server listens again after the close; the program's monitor retries, so only note the delay.
    start = NowMs();
    HANDLE again = INVALID_HANDLE_VALUE;
    DWORD lastError = 0;
    while (NowMs() - start < 2000) {
        again = OpenDevice(path);
        if (again != INVALID_HANDLE_VALUE) break;
        // Saved at once, because the calls that follow may change the thread's last error before
        // it is printed.
        lastError = GetLastError();
        Sleep(5);
    }
    Print("{\"step\":\"reopen\",\"index\":%d,\"ok\":%s,\"error\":%lu,\"ms\":%.1f}", index,
          again == INVALID_HANDLE_VALUE ? "false" : "true", again == INVALID_HANDLE_VALUE ? lastError : 0,
          NowMs() - start);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

bool IsShim(const wchar_t* module, const char* foreignExport) {
    HMODULE handle = GetModuleHandleW(module);
    // A module that is not loaded also gives false, so main loads hid.dll before asking.
    return handle != nullptr && GetProcAddress(handle, foreignExport) == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The default is 300 ms. An argument that is not a number becomes 0, which makes the timed
    // read a mere poll.
    DWORD timedReadMs = argc > 1 ? DWORD(std::strtoul(argv[1], nullptr, 10)) : 300;
    QueryPerformanceFrequency(&Frequency);
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE hid = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hid != nullptr) {
        // The step through void* avoids compiler warnings about casts between unlike function
        // types.
        GetHidGuid = reinterpret_cast<GetHidGuidFn>(reinterpret_cast<void*>(GetProcAddress(hid, "HidD_GetHidGuid")));
        GetAttributes = reinterpret_cast<GetAttributesFn>(reinterpret_cast<void*>(GetProcAddress(hid, "HidD_GetAttributes")));
    }
    // The real libraries export far more than the shims do.
    Print("{\"step\":\"load\",\"hid\":%s,\"bound\":%s,\"hid_shim\":%s,\"setupapi_shim\":%s}", hid ? "true" : "false",
          GetHidGuid && GetAttributes ? "true" : "false", IsShim(L"hid.dll", "HidD_GetPreparsedData") ? "true" : "false",
          IsShim(L"setupapi.dll", "SetupDiGetClassDevsA") ? "true" : "false");
    if (!GetHidGuid || !GetAttributes) return 1;

    GUID guid;
    GetHidGuid(&guid);
    Print("{\"step\":\"guid\",\"guid\":\"%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\"}", guid.Data1, guid.Data2,
          guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
          guid.Data4[6], guid.Data4[7]);

    // Leaves out DIGCF_PRESENT on purpose; the setupapi shim refuses this with
    // ERROR_INVALID_PARAMETER.
    HDEVINFO wrongFlags = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    Print("{\"step\":\"wrong_flags\",\"ok\":%s,\"error\":%lu}", wrongFlags == INVALID_HANDLE_VALUE ? "false" : "true",
          wrongFlags == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (wrongFlags != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(wrongFlags);

    HDEVINFO list = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        Print("{\"step\":\"list\",\"ok\":false,\"error\":%lu}", GetLastError());
        return 1;
    }
    Print("{\"step\":\"list\",\"ok\":true}");

    SP_DEVICE_INTERFACE_DATA record = {};
    // Four bytes too many, 32 instead of 28 in a 32-bit process. The shim checks the size before
    // the index, so the refusal shows even on an empty bus.
    record.cbSize = sizeof record + 4;
    BOOL oversized = SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &record);
    Print("{\"step\":\"wrong_record_size\",\"ok\":%s,\"error\":%lu}", oversized ? "true" : "false", oversized ? 0 : GetLastError());

    std::vector<std::wstring> paths;
    // The first failure ends the list. With two devices, indexes 0 and 1 succeed and enum_end
    // reports index 2.
    for (DWORD index = 0;; index++) {
        record = {};
        record.cbSize = sizeof record;
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &guid, index, &record)) {
            Print("{\"step\":\"enum_end\",\"index\":%lu,\"error\":%lu}", index, GetLastError());
            break;
        }
        // The structure declares room for one path character only; the union extends it to
        // DETAIL_BUFFER bytes and keeps its alignment.
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            BYTE room[DETAIL_BUFFER];
        } buffer;
        buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (index == 0) {
            // The 32-bit record's fixed part is 6 bytes, so 8 must be refused. The right size is
            // put back before the real query.
            buffer.detail.cbSize = 8;
            BOOL wrong = SetupDiGetDeviceInterfaceDetailW(list, &record, &buffer.detail, DETAIL_BUFFER, nullptr, nullptr);
            Print("{\"step\":\"wrong_detail_size\",\"ok\":%s,\"error\":%lu}", wrong ? "true" : "false", wrong ? 0 : GetLastError());
            buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        }
        if (!SetupDiGetDeviceInterfaceDetailW(list, &record, &buffer.detail, DETAIL_BUFFER, nullptr, nullptr)) {
            Print("{\"step\":\"path\",\"index\":%lu,\"ok\":false,\"error\":%lu}", index, GetLastError());
            // An empty entry keeps positions in paths equal to the enumeration index, so later
            // lines carry the same number; the probing loop skips it.
            paths.push_back(std::wstring());
            continue;
        }
        Print("{\"step\":\"path\",\"index\":%lu,\"ok\":true,\"path\":\"%s\"}", index,
              JsonText(buffer.detail.DevicePath).c_str());
        paths.push_back(buffer.detail.DevicePath);
    }
    // The list can go before the devices are probed, since paths holds its own copies.
    Print("{\"step\":\"destroy\",\"ok\":%s}", SetupDiDestroyDeviceInfoList(list) ? "true" : "false");

    for (size_t index = 0; index < paths.size(); index++) {
        if (!paths[index].empty()) ProbeDevice(int(index), paths[index].c_str(), timedReadMs);
    }
    // Its absence tells the reader that the run stopped early. The exit code stays 0 even when
    // device probes failed, as their outcomes are in the lines above.
    Print("{\"step\":\"done\"}");
    return 0;
}
