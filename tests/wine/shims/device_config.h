// The simulated-device list (sim/sim_device_list.h) as the shim DLLs and the device server read it: from the
// file named by VELTRA_SIM_DEVICES, or given to the server.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "sim/sim_device_list.h"

inline std::wstring ConfigWiden(const std::string& text) {
    if (text.empty()) return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], units);
    return wide;
}

inline bool ReadSimConfigFile(const wchar_t* path, SimDeviceList* config, std::string* error) {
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
    return ParseSimDeviceList(text, config, error);
}

// The list named by VELTRA_SIM_DEVICES; false when the variable is unset or the file does not parse.
inline bool ReadSimConfigFromEnvironment(SimDeviceList* config, std::string* error) {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(L"VELTRA_SIM_DEVICES", path, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) {
        *error = "VELTRA_SIM_DEVICES is not set";
        return false;
    }
    return ReadSimConfigFile(path, config, error);
}

// The devices to enumerate now: those of the bus file the server keeps, when the list names one (a file
// not written yet is an empty bus); otherwise every device of the list that is present.
inline bool ReadSimBus(const SimDeviceList& config, std::vector<SimListedDevice>* onBus, std::string* error) {
    onBus->clear();
    if (config.server.bus.empty()) {
        for (const SimListedDevice& device : config.devices) {
            if (device.serving.present) onBus->push_back(device);
        }
        return true;
    }
    const std::wstring path = ConfigWiden(config.server.bus);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    SimDeviceList bus;
    if (!ReadSimConfigFile(path.c_str(), &bus, error)) return false;
    *onBus = bus.devices;
    return true;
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
