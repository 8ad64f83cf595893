// A DLL that only tells that it was loaded: on attach it writes its own path into the file named by the
// environment variable PLANTED_DLL_MARKER. Placed under a system DLL's name where no system DLL belongs
// (beside the program, in its current directory), it shows whether the program can be made to load it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"PLANTED_DLL_MARKER", marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(module, self, MAX_PATH);
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, self, selfLength * sizeof(wchar_t), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
