// Serves simulated transmitters in their bootloader on named pipes, one pipe per device, for the Wine tests:
//   device_server.exe <device list>
// Each pipe has one instance in message mode, so that a second open fails as on an exclusively opened HID
// interface and every read takes one whole report. Every report in both directions, and every connect and
// disconnect, goes to the transcript as one JSON line the moment it happens.
// The list is the bus: the server reads it again whenever it changes. A device line that appears is a
// transmitter plugged in (a fresh device, served at once); one that goes is a transmitter pulled out: its
// pipe goes, so an open handle's transfers fail and a new open finds nothing. The devices on the bus now
// go to the bus file, which the shim enumerates; a device that leaves by itself is taken off it too.
// The server ends when the stop file appears (or stdin closes, when asked); then it saves each device's
// flash and settings.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "common/report.h"
#include "link/bootloader_commands.h"
#include "sim/sim_device.h"
#include "tests/wine/shims/device_config.h"

namespace {

constexpr DWORD PIPE_BUFFER = 64 * 1024;
constexpr DWORD READ_BUFFER = 4096;
// Reports waiting for a host that does not read are dropped beyond this, oldest first, as the host's own
// input buffer of a HID device does; without the limit a host that only writes would block the device.
constexpr size_t MAX_WAITING_REPLIES = 64;
constexpr DWORD STOP_POLL_MS = 20;
constexpr DWORD BUS_REPLACE_MS = 5000;

struct ServedDevice {
    SimListedDevice listed;  // as the device was plugged in; its thread reads it, nobody changes it
    SimDevice device;        // its thread's alone until the threads have ended
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    HANDLE busyClient = INVALID_HANDLE_VALUE;
    HANDLE listening = nullptr;  // set once the pipe exists (or failed to)
    HANDLE pulled = nullptr;     // set by the main thread: the test pulled the device out
    volatile LONG gone = 0;      // set by its thread once the device is off the bus, pulled or by itself
    bool wasPulled = false;      // its thread's: it went because the test pulled it out
    bool onList = true;          // the main thread's: the current list still has the device
};

SimDeviceList Config;                // the list as the server started with it: the server's options
std::vector<ServedDevice*> Devices;  // every device plugged in since the start, in that order
HANDLE StopEvent = nullptr;
HANDLE LeftBus = nullptr;  // a device left the bus by itself: the bus file is written again
HANDLE TranscriptFile = INVALID_HANDLE_VALUE;
CRITICAL_SECTION TranscriptLock;
LARGE_INTEGER CounterFrequency;

double NowMs() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(CounterFrequency.QuadPart);
}

std::string Hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; i++) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// Names come from the device list and are plain words; quotes and backslashes are escaped all the same.
std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        if (uint8_t(c) < 0x20) continue;
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// One line per call, written straight through so that a reader sees it at once.
void WriteLine(const std::string& line) {
    EnterCriticalSection(&TranscriptLock);
    if (TranscriptFile != INVALID_HANDLE_VALUE) {
        std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(TranscriptFile, text.data(), DWORD(text.size()), &written, nullptr);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    LeaveCriticalSection(&TranscriptLock);
}

std::string Format(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

void LogEvent(const ServedDevice* served, const char* event, const std::string& extra = std::string()) {
    std::string line = Format("{\"t\":%.3f,", NowMs());
    if (served != nullptr) line += "\"dev\":" + JsonString(served->listed.name) + ",";
    line += "\"event\":" + JsonString(event) + extra + "}";
    WriteLine(line);
}

void LogReport(const ServedDevice* served, const char* direction, const uint8_t* bytes, size_t size, double t) {
    std::string line = Format("{\"t\":%.3f,\"dev\":", t) + JsonString(served->listed.name) +
                       Format(",\"dir\":\"%s\",\"size\":%u", direction, unsigned(size));
    if (size >= DATA_AT) {
        line += Format(",\"seq\":%lu,\"cmd\":%lu,\"offset\":%lu,\"length\":%lu,\"checksum\":%lu",
                       (unsigned long)GetLe32(bytes + SEQUENCE_AT), (unsigned long)GetLe32(bytes + COMMAND_AT),
                       (unsigned long)GetLe32(bytes + OFFSET_AT), (unsigned long)GetLe32(bytes + LENGTH_AT),
                       (unsigned long)GetLe32(bytes + CHECKSUM_AT));
    }
    line += ",\"hex\":\"" + Hex(bytes, size) + "\"}";
    WriteLine(line);
}

void Fatal(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "device_server: %s\n", text);
    std::exit(2);
}

// Waits for an overlapped operation, the stop event or the device's pull. WAIT_DONE when the operation
// finished (its result is then in the return of GetOverlappedResult); otherwise the operation has been
// cancelled and has finished.
enum WaitOutcome { WAIT_DONE, WAIT_STOPPED, WAIT_PULLED };

WaitOutcome WaitOrStop(ServedDevice* served, OVERLAPPED* overlapped) {
    HANDLE handles[3] = {overlapped->hEvent, StopEvent, served->pulled};
    DWORD which = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) return WAIT_DONE;
    CancelIoEx(served->pipe, overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(served->pipe, overlapped, &ignored, TRUE);
    return which == WAIT_OBJECT_0 + 1 ? WAIT_STOPPED : WAIT_PULLED;
}

bool Stopping() { return WaitForSingleObject(StopEvent, 0) == WAIT_OBJECT_0; }

// The device has left the bus: its pipe disappears and is not served again.
bool LeftTheBus(const ServedDevice* served) { return served->device.unplugged; }

struct Session {
    OVERLAPPED readOv = {};
    OVERLAPPED writeOv = {};
    bool readPending = false;
    bool writePending = false;
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(READ_BUFFER);
    std::vector<uint8_t> message;  // the request being assembled (a message longer than the buffer)
    std::deque<std::vector<uint8_t>> waiting;
    std::vector<uint8_t> writing;
};

void FinishPending(HANDLE pipe, Session& session) {
    DWORD ignored = 0;
    if (session.readPending) {
        CancelIoEx(pipe, &session.readOv);
        GetOverlappedResult(pipe, &session.readOv, &ignored, TRUE);
        session.readPending = false;
    }
    if (session.writePending) {
        CancelIoEx(pipe, &session.writeOv);
        GetOverlappedResult(pipe, &session.writeOv, &ignored, TRUE);
        session.writePending = false;
    }
}

void TakeReplies(ServedDevice* served, Session& session) {
    std::vector<uint8_t> reply;
    while (SimDeviceTakeReply(served->device, reply)) {
        if (session.waiting.size() >= MAX_WAITING_REPLIES) {
            LogEvent(served, "dropped", Format(",\"seq\":%lu", (unsigned long)GetLe32(session.waiting.front().data() + SEQUENCE_AT)));
            session.waiting.pop_front();
        }
        session.waiting.push_back(reply);
    }
}

// One whole request from the host. False when the device has left the bus.
bool HandleRequest(ServedDevice* served, Session& session, const std::vector<uint8_t>& request) {
    double t = NowMs();
    LogReport(served, "in", request.data(), request.size(), t);
    bool taken = SimDeviceReceive(served->device, request.data(), uint32_t(request.size()), uint32_t(uint64_t(t)));
    if (!taken || LeftTheBus(served)) return false;
    if (served->listed.serving.eraseMs != 0 && request.size() >= COMMAND_AT + 4 &&
        GetLe32(request.data() + COMMAND_AT) == CMD_ERASE) {
        Sleep(served->listed.serving.eraseMs);
    }
    TakeReplies(served, session);
    return true;
}

enum SessionEnd { SESSION_CLOSED, SESSION_GONE, SESSION_PULLED, SESSION_STOPPED };

// Serves one connected host until it closes its handle, the device leaves the bus or is pulled out, or the
// server stops.
SessionEnd Serve(ServedDevice* served, Session& session) {
    HANDLE pipe = served->pipe;
    for (;;) {
        // A stalled device reads nothing more; on its unbuffered pipe the host's write then stays pending.
        const bool stalled = SimDeviceStalled(served->device);
        if (!session.readPending && !stalled) {
            ResetEvent(session.readOv.hEvent);
            if (!ReadFile(pipe, session.readBuffer.data(), READ_BUFFER, nullptr, &session.readOv)) {
                DWORD error = GetLastError();
                if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return SESSION_CLOSED;
            }
            session.readPending = true;  // a read finished at once signals its event all the same
        }
        if (!session.writePending && !session.waiting.empty()) {
            session.writing = session.waiting.front();
            session.waiting.pop_front();
            LogReport(served, "out", session.writing.data(), session.writing.size(), NowMs());
            ResetEvent(session.writeOv.hEvent);
            if (!WriteFile(pipe, session.writing.data(), DWORD(session.writing.size()), nullptr, &session.writeOv) &&
                GetLastError() != ERROR_IO_PENDING) {
                return SESSION_CLOSED;
            }
            session.writePending = true;
        }
        HANDLE handles[4] = {StopEvent, served->pulled};
        DWORD count = 2;
        const DWORD readAt = session.readPending ? count : MAXDWORD;
        if (session.readPending) handles[count++] = session.readOv.hEvent;
        const DWORD writeAt = session.writePending ? count : MAXDWORD;
        if (session.writePending) handles[count++] = session.writeOv.hEvent;
        DWORD which = WaitForMultipleObjects(count, handles, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (which == 0) return SESSION_STOPPED;
        if (which == 1) return SESSION_PULLED;
        DWORD transferred = 0;
        if (which == readAt) {
            session.readPending = false;
            if (GetOverlappedResult(pipe, &session.readOv, &transferred, FALSE)) {
                session.message.insert(session.message.end(), session.readBuffer.begin(),
                                       session.readBuffer.begin() + transferred);
                std::vector<uint8_t> request;
                request.swap(session.message);
                if (!HandleRequest(served, session, request)) return SESSION_GONE;
            } else if (GetLastError() == ERROR_MORE_DATA) {
                session.message.insert(session.message.end(), session.readBuffer.begin(),
                                       session.readBuffer.begin() + transferred);
            } else {
                return SESSION_CLOSED;
            }
        } else if (which == writeAt) {
            session.writePending = false;
            if (!GetOverlappedResult(pipe, &session.writeOv, &transferred, FALSE)) return SESSION_CLOSED;
        } else {
            return SESSION_CLOSED;
        }
    }
}

bool CreateDevicePipe(ServedDevice* served) {
    // Without a buffer a write ends only when the server reads it, so a stall holds the host's write.
    const DWORD buffer = served->listed.faults.stallAtRequest != 0 ? 0 : PIPE_BUFFER;
    served->pipe = CreateNamedPipeW(ConfigWiden(served->listed.path).c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    buffer, buffer, 0, nullptr);
    return served->pipe != INVALID_HANDLE_VALUE;
}

DWORD WINAPI DeviceThread(void* argument) {
    ServedDevice* served = static_cast<ServedDevice*>(argument);
    if (!CreateDevicePipe(served)) {
        LogEvent(served, "pipe-failed", Format(",\"error\":%lu", GetLastError()));
        InterlockedExchange(&served->gone, 1);
        SetEvent(served->listening);
        return 1;
    }
    Session session;
    session.readOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    session.writeOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED connectOv = {};
    connectOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool first = true;
    while (!Stopping() && WaitForSingleObject(served->pulled, 0) != WAIT_OBJECT_0) {
        ResetEvent(connectOv.hEvent);
        BOOL connected = ConnectNamedPipe(served->pipe, &connectOv);
        DWORD error = connected ? ERROR_SUCCESS : GetLastError();
        LogEvent(served, "listening");
        if (first) {
            SetEvent(served->listening);
            first = false;
        }
        if (!connected && error == ERROR_IO_PENDING) {
            const WaitOutcome waited = WaitOrStop(served, &connectOv);
            if (waited == WAIT_PULLED) {
                served->wasPulled = true;
                LogEvent(served, "unplugged", Format(",\"requests\":%lu,\"pulled\":true",
                                                     (unsigned long)served->device.requestsReceived));
            }
            if (waited != WAIT_DONE) break;
            DWORD ignored = 0;
            if (!GetOverlappedResult(served->pipe, &connectOv, &ignored, FALSE)) {
                LogEvent(served, "connect-failed", Format(",\"error\":%lu", GetLastError()));
                Sleep(10);
                continue;
            }
        } else if (!connected && error != ERROR_PIPE_CONNECTED) {
            LogEvent(served, "connect-failed", Format(",\"error\":%lu", error));
            Sleep(10);
            DisconnectNamedPipe(served->pipe);
            continue;
        }
        LogEvent(served, "connected");
        SessionEnd end = Serve(served, session);
        FinishPending(served->pipe, session);
        session.message.clear();
        session.waiting.clear();
        // What the device had queued for the closed handle is lost with it, as on a HID device.
        std::vector<uint8_t> dropped;
        while (SimDeviceTakeReply(served->device, dropped)) {
        }
        if (end == SESSION_GONE || end == SESSION_PULLED) {
            served->wasPulled = end == SESSION_PULLED;
            LogEvent(served, "unplugged", Format(",\"requests\":%lu%s", (unsigned long)served->device.requestsReceived,
                                                 end == SESSION_PULLED ? ",\"pulled\":true" : ""));
            DisconnectNamedPipe(served->pipe);
            break;
        }
        DisconnectNamedPipe(served->pipe);
        if (end == SESSION_STOPPED) break;
        LogEvent(served, "disconnected");
    }
    // Off the bus, or the server ends: the pipe goes with its name.
    CloseHandle(served->pipe);
    served->pipe = INVALID_HANDLE_VALUE;
    InterlockedExchange(&served->gone, 1);
    SetEvent(LeftBus);
    if (first) SetEvent(served->listening);
    CloseHandle(session.readOv.hEvent);
    CloseHandle(session.writeOv.hEvent);
    CloseHandle(connectOv.hEvent);
    return 0;
}

DWORD WINAPI StdinWatcher(void*) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte[64];
    DWORD got = 0;
    while (ReadFile(input, byte, sizeof byte, &got, nullptr) && got > 0) {
    }
    SetEvent(StopEvent);
    return 0;
}

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(StopEvent);
    return TRUE;
}

// The file's bytes; empty when it cannot be read (a list being replaced is read at the next poll).
std::string ReadWholeFile(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
}

// The device plugged in under this name and not pulled out since, or null.
ServedDevice* Plugged(const std::string& name) {
    for (ServedDevice* served : Devices) {
        if (served->onList && served->listed.name == name) return served;
    }
    return nullptr;
}

// A fresh device on its own pipe, listening before the call returns, so that the bus never names a pipe
// that is not there yet.
void PlugIn(const SimListedDevice& listed) {
    ServedDevice* served = new ServedDevice;
    served->listed = listed;
    SimDeviceInit(served->device, listed.config);
    served->device.faults = listed.faults;
    served->listening = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    served->pulled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Devices.push_back(served);
    served->thread = CreateThread(nullptr, 0, DeviceThread, served, 0, nullptr);
    if (served->thread == nullptr) Fatal("cannot start a device thread");
    WaitForSingleObject(served->listening, INFINITE);
    // Held by somebody else: the server itself is that somebody, on the pipe's one instance.
    if (listed.serving.busy && served->pipe != INVALID_HANDLE_VALUE) {
        served->busyClient = CreateFileW(ConfigWiden(listed.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (served->busyClient == INVALID_HANDLE_VALUE) LogEvent(served, "busy-failed", Format(",\"error\":%lu", GetLastError()));
    }
}

// Makes the served devices what the list says: those no longer on it pulled out, new ones plugged in.
void FollowList(const SimDeviceList& list) {
    for (ServedDevice* served : Devices) {
        if (!served->onList) continue;
        bool kept = false;
        for (const SimListedDevice& listed : list.devices) kept = kept || listed.name == served->listed.name;
        if (kept) continue;
        served->onList = false;
        SetEvent(served->pulled);
    }
    for (const SimListedDevice& listed : list.devices) {
        if (!listed.serving.serve) continue;
        if (!Plugged(listed.name)) PlugIn(listed);
    }
}

// The devices on the bus now, in the list's order: present, and served and not gone, or never served (a
// listed interface nobody answers on). Replaced in one step, so the shim reads the old bus or the new one.
void WriteBus(const SimDeviceList& list) {
    if (Config.server.bus.empty()) return;
    std::string text = "# the devices on the bus now, in enumeration order\n";
    for (const SimListedDevice& listed : list.devices) {
        if (!listed.serving.present) continue;
        if (listed.serving.serve) {
            ServedDevice* served = Plugged(listed.name);
            if (served == nullptr || InterlockedCompareExchange(&served->gone, 0, 0)) continue;
        }
        text += "device name=" + listed.name + " path=" + listed.path + "\n";
    }
    const std::wstring bus = ConfigWiden(Config.server.bus);
    const std::wstring fresh = bus + L".new";
    HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fatal("cannot write the bus file (error %lu)", GetLastError());
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    if (!ok) Fatal("cannot write the bus file (error %lu)", GetLastError());
    // Wine refuses to replace a file while a shim has it open to read, for a few microseconds at a time.
    const DWORD started = GetTickCount();
    while (!MoveFileExW(fresh.c_str(), bus.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (GetTickCount() - started > BUS_REPLACE_MS) Fatal("cannot replace the bus file (error %lu)", GetLastError());
        Sleep(1);
    }
}

bool WriteWholeFile(const std::wstring& path, const uint8_t* bytes, size_t count) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, DWORD(count), &written, nullptr) && written == count;
    return CloseHandle(file) && ok;
}

// Each device's flash (the first flashbytes bytes) and its 40-byte settings payload, for the tests to
// compare with what the program should have written. A name plugged in more than once keeps the files of
// its last device; every device's "final" line is written.
void SaveDevices() {
    if (Config.server.outdir.empty()) return;
    const std::wstring outdir = ConfigWiden(Config.server.outdir);
    CreateDirectoryW(outdir.c_str(), nullptr);
    for (ServedDevice* served : Devices) {
        size_t flashBytes = Config.server.flashBytes == 0 ? served->device.flash.size()
                                                          : std::min<size_t>(Config.server.flashBytes, served->device.flash.size());
        std::wstring base = outdir + L"\\" + ConfigWiden(served->listed.name);
        bool ok = WriteWholeFile(base + L".flash", served->device.flash.data(), flashBytes) &&
                  WriteWholeFile(base + L".settings", served->device.settings.data(), 40);
        std::string counts;
        for (uint32_t code = 0; code < 16; code++) counts += Format("%s%lu", code ? "," : "", (unsigned long)served->device.commandCounts[code]);
        LogEvent(served, "final",
                 Format(",\"requests\":%lu,\"released\":%s,\"unplugged\":%s,\"pulled\":%s,\"saved\":%s,\"commandCounts\":[",
                        (unsigned long)served->device.requestsReceived, served->device.released ? "true" : "false",
                        served->device.unplugged ? "true" : "false", served->wasPulled ? "true" : "false",
                        ok ? "true" : "false") +
                     counts + "]");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: device_server <device list>\n");
        return 2;
    }
    QueryPerformanceFrequency(&CounterFrequency);
    InitializeCriticalSection(&TranscriptLock);
    std::string error;
    if (!ReadSimConfigFile(argv[1], &Config, &error)) Fatal("%s", error.c_str());
    if (!Config.server.transcript.empty()) {
        TranscriptFile = CreateFileW(ConfigWiden(Config.server.transcript).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (TranscriptFile == INVALID_HANDLE_VALUE) Fatal("cannot open the transcript (error %lu)", GetLastError());
    }
    StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    LeftBus = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    std::string listText = ReadWholeFile(argv[1]);
    FollowList(Config);
    WriteBus(Config);
    LogEvent(nullptr, "ready", Format(",\"devices\":%u", unsigned(Devices.size())));
    if (Config.server.stopOnStdinClose) CloseHandle(CreateThread(nullptr, 0, StdinWatcher, nullptr, 0, nullptr));

    const std::wstring stopfile = ConfigWiden(Config.server.stopfile);
    SimDeviceList current = Config;
    HANDLE wakes[2] = {StopEvent, LeftBus};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, wakes, FALSE, STOP_POLL_MS);
        if (woken == WAIT_OBJECT_0) break;
        if (!stopfile.empty() && GetFileAttributesW(stopfile.c_str()) != INVALID_FILE_ATTRIBUTES) {
            SetEvent(StopEvent);
            break;
        }
        bool changed = woken == WAIT_OBJECT_0 + 1;
        const std::string text = ReadWholeFile(argv[1]);
        if (!text.empty() && text != listText) {
            listText = text;
            SimDeviceList next;
            if (ParseSimDeviceList(text, &next, &error)) {
                current = next;
                FollowList(current);
                changed = true;
            } else {
                LogEvent(nullptr, "list-refused", ",\"error\":" + JsonString(error));
            }
        }
        if (changed) WriteBus(current);
    }
    for (ServedDevice* served : Devices) {
        WaitForSingleObject(served->thread, INFINITE);
        if (served->busyClient != INVALID_HANDLE_VALUE) CloseHandle(served->busyClient);
    }
    SaveDevices();
    LogEvent(nullptr, "stopped");
    if (TranscriptFile != INVALID_HANDLE_VALUE) CloseHandle(TranscriptFile);
    return 0;
}
