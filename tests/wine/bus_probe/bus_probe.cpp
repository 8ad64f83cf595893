// Watches the HID bus from inside a Wine prefix the way a program would, and prints what it saw as JSON lines
// on stdout (times on the performance counter, in milliseconds):
//   bus_probe.exe list INTERVAL_MS SECONDS   the present interfaces, listed every INTERVAL_MS as the program's
//                                            monitor lists them, one line per change; beside it, every device
//                                            notification a window registered for the HID interface class got
//   bus_probe.exe hold PATH INTERVAL_MS SECONDS [release]
//                                            opens PATH as the program does and asks it for its info every
//                                            INTERVAL_MS until an exchange fails (after sending CMD_RELEASE
//                                            first, with "release"), then tries to open it again
//   bus_probe.exe cost ROUNDS                what one whole listing (list, every path, release) costs
// A test tool, never linked into the program. setupapi is imported as the program imports it.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD REPORT_BYTES = 281;
constexpr DWORD DETAIL_BUFFER = 526;
constexpr DWORD REPLY_WINDOW = 2000;
constexpr uint32_t CMD_GET_INFO = 1;
constexpr uint32_t CMD_RELEASE = 7;
const GUID HID_INTERFACE_CLASS = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

LARGE_INTEGER Frequency;

double NowMs() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(Frequency.QuadPart);
}

std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t unit : text) {
        if (unit == L'\\' || unit == L'"') out.push_back('\\');
        out.push_back(unit >= 0x20 && unit < 0x80 ? char(unit) : '?');
    }
    return out + "\"";
}

void Print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Stamp() {
    char text[48];
    std::snprintf(text, sizeof text, "{\"t\":%.3f", NowMs());
    return text;
}

// Every present interface's path, as one scan of the monitor walks them; false when no list could be had.
bool ListPaths(std::vector<std::wstring>* paths) {
    paths->clear();
    HDEVINFO list = SetupDiGetClassDevsW(&HID_INTERFACE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA record = {};
        record.cbSize = sizeof record;
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &HID_INTERFACE_CLASS, index, &record)) break;
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            BYTE room[DETAIL_BUFFER];
        } buffer;
        buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(list, &record, &buffer.detail, DETAIL_BUFFER, nullptr, nullptr))
            paths->push_back(buffer.detail.DevicePath);
        else
            paths->push_back(std::wstring());
    }
    SetupDiDestroyDeviceInfoList(list);
    return true;
}

LRESULT CALLBACK NotificationWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
    std::string line = Stamp() + ",\"notification\":" + std::to_string(wParam);
    const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        line += ",\"name\":" + Json(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name);
    }
    Print(line + "}");
    return TRUE;
}

int CommandList(DWORD intervalMs, double seconds) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = NotificationWindow;
    windowClass.lpszClassName = L"BusProbe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"BusProbe", L"bus probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = HID_INTERFACE_CLASS;
    HDEVNOTIFY registration = window ? RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr;
    Print(Stamp() + ",\"registered\":" + (registration ? "true" : "false") + ",\"error\":" +
          std::to_string(registration ? 0 : GetLastError()) + "}");

    const double end = NowMs() + seconds * 1000.0;
    std::vector<std::wstring> last;
    bool first = true;
    unsigned lists = 0;
    while (NowMs() < end) {
        std::vector<std::wstring> paths;
        const double before = NowMs();
        const bool listed = ListPaths(&paths);
        ++lists;
        if (first || !listed || paths != last) {
            std::string line = Stamp() + ",\"since\":" + std::to_string(before) + ",\"listed\":" + (listed ? "true" : "false") +
                               ",\"paths\":[";
            for (size_t i = 0; i < paths.size(); ++i) line += (i ? "," : "") + Json(paths[i]);
            Print(line + "]}");
            last = paths;
            first = false;
        }
        // Device notifications come as messages: take every one that arrived while waiting.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, intervalMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    if (registration) UnregisterDeviceNotification(registration);
    Print(Stamp() + ",\"lists\":" + std::to_string(lists) + "}");
    return 0;
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = uint8_t(value >> (8 * i));
}

uint32_t Le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// One overlapped transfer held to the reply window, as the program's; false with the error when it failed.
bool Transfer(HANDLE device, bool write, uint8_t* bytes, DWORD* error) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    const BOOL started = write ? WriteFile(device, bytes, REPORT_BYTES, nullptr, &overlapped)
                               : ReadFile(device, bytes, REPORT_BYTES, nullptr, &overlapped);
    bool ok = false;
    *error = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
    } else if (WaitForSingleObject(overlapped.hEvent, REPLY_WINDOW) != WAIT_OBJECT_0) {
        CancelIoEx(device, &overlapped);
        GetOverlappedResult(device, &overlapped, &done, TRUE);
        *error = WAIT_TIMEOUT;
    } else if (!GetOverlappedResult(device, &overlapped, &done, FALSE)) {
        *error = GetLastError();
    } else {
        ok = done == REPORT_BYTES;
    }
    CloseHandle(overlapped.hEvent);
    return ok;
}

// Sends one request; with a reply awaited, reads until the report with its number comes.
bool Exchange(HANDLE device, uint32_t sequence, uint32_t command, bool awaitReply, std::string* failure) {
    uint8_t report[REPORT_BYTES] = {};
    PutLe32(report + 1, sequence);
    PutLe32(report + 5, command);
    DWORD error = 0;
    if (!Transfer(device, true, report, &error)) {
        *failure = "\"write_error\":" + std::to_string(error);
        return false;
    }
    while (awaitReply) {
        if (!Transfer(device, false, report, &error)) {
            *failure = "\"read_error\":" + std::to_string(error);
            return false;
        }
        if (Le32(report + 1) == sequence) break;
    }
    return true;
}

HANDLE OpenDevice(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

int CommandHold(const wchar_t* path, DWORD intervalMs, double seconds, bool release) {
    HANDLE device = OpenDevice(path);
    if (device == INVALID_HANDLE_VALUE) {
        Print(Stamp() + ",\"step\":\"open\",\"ok\":false,\"error\":" + std::to_string(GetLastError()) + "}");
        return 1;
    }
    // A pipe client reads bytes until told otherwise; a HID read takes one report.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(device, &mode, nullptr, nullptr);
    Print(Stamp() + ",\"step\":\"open\",\"ok\":true}");
    const double end = NowMs() + seconds * 1000.0;
    uint32_t sequence = 0;
    unsigned answered = 0;
    std::string failure;
    bool failed = false;
    if (release) {
        failed = !Exchange(device, ++sequence, CMD_GET_INFO, true, &failure) ||
                 !Exchange(device, ++sequence, CMD_RELEASE, false, &failure);
        Print(Stamp() + ",\"step\":\"released\",\"ok\":" + (failed ? "false" : "true") + "}");
    }
    while (!failed && NowMs() < end) {
        if (!Exchange(device, ++sequence, CMD_GET_INFO, true, &failure)) {
            failed = true;
            break;
        }
        ++answered;
        Sleep(intervalMs);
    }
    Print(Stamp() + ",\"step\":\"failed\",\"failed\":" + (failed ? "true" : "false") + ",\"answered\":" +
          std::to_string(answered) + (failed ? "," + failure : std::string()) + "}");
    CloseHandle(device);
    HANDLE again = OpenDevice(path);
    Print(Stamp() + ",\"step\":\"reopen\",\"ok\":" + (again != INVALID_HANDLE_VALUE ? "true" : "false") + ",\"error\":" +
          std::to_string(again != INVALID_HANDLE_VALUE ? 0 : GetLastError()) + "}");
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    return 0;
}

int CommandCost(int rounds) {
    std::vector<double> costs;
    size_t count = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::wstring> paths;
        const double start = NowMs();
        if (!ListPaths(&paths)) {
            Print("{\"listed\":false,\"error\":" + std::to_string(GetLastError()) + "}");
            return 1;
        }
        costs.push_back((NowMs() - start) * 1000.0);
        count = paths.size();
    }
    double sum = 0;
    for (double cost : costs) sum += cost;
    std::sort(costs.begin(), costs.end());
    char line[256];
    std::snprintf(line, sizeof line,
                  "{\"interfaces\":%u,\"rounds\":%d,\"least_us\":%.1f,\"median_us\":%.1f,\"mean_us\":%.1f,\"most_us\":%.1f}",
                  unsigned(count), rounds, costs.front(), costs[costs.size() / 2], sum / double(costs.size()), costs.back());
    Print(line);
    return 0;
}

int Usage() {
    std::fputs("usage: bus_probe.exe list INTERVAL_MS SECONDS | hold PATH INTERVAL_MS SECONDS [release] | cost ROUNDS\n",
               stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    QueryPerformanceFrequency(&Frequency);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"list" && argc == 4) return CommandList(DWORD(std::wcstoul(argv[2], nullptr, 10)), std::wcstod(argv[3], nullptr));
    if (command == L"hold" && (argc == 5 || (argc == 6 && std::wstring(argv[5]) == L"release")))
        return CommandHold(argv[2], DWORD(std::wcstoul(argv[3], nullptr, 10)), std::wcstod(argv[4], nullptr), argc == 6);
    if (command == L"cost" && argc == 3) return CommandCost(std::max(1, int(std::wcstol(argv[2], nullptr, 10))));
    return Usage();
}
