// The simulated-device list shared by the shim DLLs and the device server. The file named by VELTRA_SIM_DEVICES
// (or given to the server) holds one record per line; blank lines and lines starting with '#' are ignored:
//
//   server transcript=Z:\tmp\t.jsonl outdir=Z:\tmp\out flashbytes=17544 stopfile=Z:\tmp\stop
//   device name=a path=\\.\pipe\vk-a vendor=0x284E product=0x802E silentCommand=6 ...
//
// Every record is a keyword followed by key=value words; values hold no spaces. Numbers are decimal or
// 0x-hexadecimal. Device lines keep their order: it is the enumeration order the shim reports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct SimListedDevice {
    std::string name;
    std::wstring path;       // interface path the shim reports: normally \\.\pipe\<name>
    uint32_t vendorId = 0x284E;
    uint32_t productId = 0x802E;
    bool present = true;     // listed by the shim at all
    bool serve = true;       // the server listens on the path (false: the open fails, nobody is there)
    bool busy = false;       // the server holds the one instance itself (the open fails: busy)
    // Device words and faults, passed to the simulated device unchanged.
    uint32_t hardwareA = 0x00030004;
    uint32_t hardwareB = 0x00010002;
    uint32_t versionA = 0x0007000D;
    uint32_t versionB = 0x00020005;
    bool leaveBusOnRelease = false;
    uint32_t silentCommand = 0;
    uint32_t silentFrom = 1;
    uint32_t unplugAtRequest = 0;
    uint32_t staleBeforeReply = 0;
    uint32_t garbageBeforeReply = 0;
    uint32_t shortReplyCommand = 0;
    uint32_t wrongChecksumCommand = 0;
    bool answerNoReplyCommands = false;
    uint32_t stallAtRequest = 0;  // the server stops reading at this request: the host's write stays pending
    // Server side: how long the device takes to erase a block before it answers CMD_ERASE, as real flash does.
    uint32_t eraseMs = 0;
};

struct SimServerOptions {
    std::wstring transcript;  // JSON lines, one per report and event
    std::wstring outdir;      // final flash and settings per device
    std::wstring stopfile;    // the server ends when this file appears
    uint32_t flashBytes = 0;  // how much of each device's flash to save; 0: all of it
    bool stopOnStdinClose = false;
};

struct SimConfig {
    SimServerOptions server;
    std::vector<SimListedDevice> devices;
};

inline std::wstring ConfigWiden(const std::string& text) {
    if (text.empty()) return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], units);
    return wide;
}

inline bool ConfigParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0') return false;
    *value = uint32_t(parsed);
    return true;
}

inline bool ConfigParseFlag(const std::string& text, bool* value) {
    uint32_t number = 0;
    if (!ConfigParseNumber(text, &number)) return false;
    *value = number != 0;
    return true;
}

inline bool ConfigSetDeviceKey(SimListedDevice& listed, const std::string& key, const std::string& value) {
    struct NumberKey {
        const char* key;
        uint32_t SimListedDevice::*field;
    };
    static const NumberKey numbers[] = {
        {"vendor", &SimListedDevice::vendorId},
        {"product", &SimListedDevice::productId},
        {"hardwareA", &SimListedDevice::hardwareA},
        {"hardwareB", &SimListedDevice::hardwareB},
        {"versionA", &SimListedDevice::versionA},
        {"versionB", &SimListedDevice::versionB},
        {"silentCommand", &SimListedDevice::silentCommand},
        {"silentFrom", &SimListedDevice::silentFrom},
        {"unplugAtRequest", &SimListedDevice::unplugAtRequest},
        {"staleBeforeReply", &SimListedDevice::staleBeforeReply},
        {"garbageBeforeReply", &SimListedDevice::garbageBeforeReply},
        {"shortReplyCommand", &SimListedDevice::shortReplyCommand},
        {"wrongChecksumCommand", &SimListedDevice::wrongChecksumCommand},
        {"eraseMs", &SimListedDevice::eraseMs},
        {"stallAtRequest", &SimListedDevice::stallAtRequest},
    };
    struct FlagKey {
        const char* key;
        bool SimListedDevice::*field;
    };
    static const FlagKey flags[] = {
        {"present", &SimListedDevice::present},
        {"serve", &SimListedDevice::serve},
        {"busy", &SimListedDevice::busy},
        {"leaveBusOnRelease", &SimListedDevice::leaveBusOnRelease},
        {"answerNoReplyCommands", &SimListedDevice::answerNoReplyCommands},
    };
    if (key == "name") {
        listed.name = value;
        return true;
    }
    if (key == "path") {
        listed.path = ConfigWiden(value);
        return true;
    }
    for (const NumberKey& entry : numbers) {
        if (key == entry.key) return ConfigParseNumber(value, &(listed.*entry.field));
    }
    for (const FlagKey& entry : flags) {
        if (key == entry.key) return ConfigParseFlag(value, &(listed.*entry.field));
    }
    return false;
}

inline bool ConfigSetServerKey(SimServerOptions& options, const std::string& key, const std::string& value) {
    if (key == "transcript") options.transcript = ConfigWiden(value);
    else if (key == "outdir") options.outdir = ConfigWiden(value);
    else if (key == "stopfile") options.stopfile = ConfigWiden(value);
    else if (key == "flashbytes") return ConfigParseNumber(value, &options.flashBytes);
    else if (key == "stopOnStdinClose") return ConfigParseFlag(value, &options.stopOnStdinClose);
    else return false;
    return true;
}

inline std::vector<std::string> ConfigSplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') at++;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

// Parses the whole text. An unknown keyword, key or value rejects the file: a test that misspells a fault
// must not run against a healthy device.
inline bool ParseSimConfig(const std::string& text, SimConfig* config, std::string* error) {
    SimConfig parsed;
    size_t lineStart = 0;
    int lineNumber = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        lineNumber++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = ConfigSplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        bool isDevice = words[0] == "device";
        if (!isDevice && words[0] != "server") {
            *error = "line " + std::to_string(lineNumber) + ": unknown record " + words[0];
            return false;
        }
        SimListedDevice device;
        for (size_t i = 1; i < words.size(); i++) {
            size_t equals = words[i].find('=');
            std::string key = equals == std::string::npos ? words[i] : words[i].substr(0, equals);
            std::string value = equals == std::string::npos ? std::string() : words[i].substr(equals + 1);
            bool ok = equals != std::string::npos &&
                      (isDevice ? ConfigSetDeviceKey(device, key, value) : ConfigSetServerKey(parsed.server, key, value));
            if (!ok) {
                *error = "line " + std::to_string(lineNumber) + ": bad word " + words[i];
                return false;
            }
        }
        if (isDevice) {
            if (device.path.empty()) device.path = L"\\\\.\\pipe\\" + ConfigWiden(device.name);
            if (device.name.empty()) {
                *error = "line " + std::to_string(lineNumber) + ": device without a name";
                return false;
            }
            parsed.devices.push_back(device);
        }
    }
    *config = parsed;
    return true;
}

inline bool ReadSimConfigFile(const wchar_t* path, SimConfig* config, std::string* error) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open the device list (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return ParseSimConfig(text, config, error);
}

// The list named by VELTRA_SIM_DEVICES; false when the variable is unset or the file does not parse.
inline bool ReadSimConfigFromEnvironment(SimConfig* config, std::string* error) {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(L"VELTRA_SIM_DEVICES", path, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) {
        *error = "VELTRA_SIM_DEVICES is not set";
        return false;
    }
    return ReadSimConfigFile(path, config, error);
}

// The name a pipe client handle reports for itself, and the one a configured path stands for, compared
// without case and without the "\\.\pipe" prefix.
inline std::wstring SimPipeKey(const std::wstring& name) {
    std::wstring key;
    for (wchar_t unit : name) key.push_back(unit >= L'A' && unit <= L'Z' ? wchar_t(unit - L'A' + L'a') : unit);
    static const wchar_t* const prefixes[] = {L"\\\\.\\pipe\\", L"\\??\\pipe\\", L"\\device\\namedpipe\\", L"\\"};
    for (const wchar_t* prefix : prefixes) {
        std::wstring start(prefix);
        if (key.compare(0, start.size(), start) == 0) return key.substr(start.size());
    }
    return key;
}
