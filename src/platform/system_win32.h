// The Windows platform's part of start-up and of the end, for the program's entry point and the other
// *_win32 files; not part of the portable seam.
#pragma once

#include <windows.h>

// Before anything loads a DLL. Where the system allows it (Windows 8 and later, Windows 7 with KB2533623),
// every DLL loaded by name comes from the system folder alone; elsewhere the current directory at least
// leaves the search, and the program's own loads go by full path (LoadSystemLibrary).
void RestrictDllSearch();

// A system DLL that the program loads itself, from the system folder only, never from beside the program
// or from the current directory; null when it cannot be loaded so.
HMODULE LoadSystemLibrary(const wchar_t* name);

// A function of a loaded module by its name, as the type it is called as; null when the module has none.
template <typename Function>
Function BindFunction(HMODULE module, const char* name) {
    // Through void(*)(void), the one function type that converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// Hands back a timer resolution that the pauses raised. Once, before the process ends.
void RestoreTimerResolution();
