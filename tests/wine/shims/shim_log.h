// Optional trace of the shims' calls, for finding out why a test's program saw no device: one line per call
// appended to the file named by VELTRA_SIM_SHIM_LOG, when that variable is set. Both shim DLLs write to it.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>

inline void ShimLog(const char* format, ...) {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(L"VELTRA_SIM_SHIM_LOG", path, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return;
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%.3f [%lu] ", double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart),
                             GetCurrentThreadId());
    va_list arguments;
    va_start(arguments, format);
    int more = std::vsnprintf(line + used, sizeof line - size_t(used) - 1, format, arguments);
    va_end(arguments);
    if (more < 0) more = 0;
    used += more;
    if (used > int(sizeof line) - 2) used = int(sizeof line) - 2;
    line[used++] = '\n';
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, DWORD(used), &written, nullptr);
    CloseHandle(file);
}
