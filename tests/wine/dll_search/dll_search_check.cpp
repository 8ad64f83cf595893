// dll_search_check.exe: loads a system DLL the way the program loads hid.dll and winmm.dll on a Windows
// without default DLL directories (a bare Windows 7), and tells where it came from. A test tool only: it
// links the program's own Windows platform and never sets the default directories, which Wine has.
//
// Usage: dll_search_check.exe program NAME   LoadSystemLibrary(NAME), as the program does
//        dll_search_check.exe bare NAME      LoadLibraryW(NAME), the search the program avoids
// Prints {"loaded": the module's path, or null} and exits 0; 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/system_win32.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HMODULE module = nullptr;
    if (std::wcscmp(argv[1], L"program") == 0)
        module = LoadSystemLibrary(argv[2]);
    else if (std::wcscmp(argv[1], L"bare") == 0)
        module = LoadLibraryW(argv[2]);
    else
        return 2;
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        std::printf("{\"loaded\":null}\n");
        return 0;
    }
    std::printf("{\"loaded\":\"");
    for (const wchar_t* c = path; *c; ++c) {
        if (*c == L'\\' || *c == L'"') std::printf("\\");
        std::printf("%lc", *c);
    }
    std::printf("\"}\n");
    return 0;
}
