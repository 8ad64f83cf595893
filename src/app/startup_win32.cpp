// The process entry point: prepares the process-wide resources, reads the settings, fixes the image and
// the mode, runs the main dialog and ends the process. Nothing is released at the end.
#include <windows.h>
#include <commctrl.h>

#include "app/command_line.h"
#include "app/image_file.h"
#include "app/main_window.h"
#include "app/main_window_win32.h"
#include "app/row_text.h"
#include "common/settings.h"
#include "platform/copy_rule.h"
#include "platform/system.h"
#include "platform/system_win32.h"
#include "platform/window.h"
#include "platform/window_win32.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "update/result_record.h"
#include "update/update_job.h"

namespace {

constexpr UINT STARTUP_FAILED = 0xFFFFFFFF;

// By bare name: the file is looked for in the current directory, not beside the program.
const wchar_t IMAGE_FILE_NAME[] = L"Corvane-ZR5.bin";

const LPCWSTR RCDATA_TYPE = MAKEINTRESOURCEW(10);  // RT_RCDATA, whatever UNICODE says

// Holds only the image file's buffer.
HANDLE PrivateHeap = nullptr;

// The whole file in a private-heap buffer of exactly its size, or nothing; never a partly read file.
uint8_t* ReadImageFile(uint32_t* size) {
    HANDLE file = CreateFileW(IMAGE_FILE_NAME, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;

    uint8_t* buffer = nullptr;
    LARGE_INTEGER reported;
    uint32_t fileSize = 0;
    if (GetFileSizeEx(file, &reported) && TakeImageFileSize(uint64_t(reported.QuadPart), &fileSize))
        buffer = static_cast<uint8_t*>(HeapAlloc(PrivateHeap, 0, fileSize));
    if (buffer != nullptr) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, fileSize, &read, nullptr) || read != fileSize) {
            HeapFree(PrivateHeap, 0, buffer);
            buffer = nullptr;
        }
    }
    CloseHandle(file);
    if (buffer != nullptr) *size = fileSize;
    return buffer;
}

// The embedded image, in place and read-only.
bool LoadEmbeddedImage() {
    HRSRC resource = FindResourceW(ProgramInstance, MAKEINTRESOURCEW(IDR_FIRMWARE), RCDATA_TYPE);
    if (resource == nullptr) return false;
    HGLOBAL loaded = LoadResource(ProgramInstance, resource);
    if (loaded == nullptr) return false;
    const DWORD size = SizeofResource(ProgramInstance, resource);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr || size == 0) return false;
    Firmware.bytes = static_cast<const uint8_t*>(bytes);
    Firmware.size = size;
    return true;
}

bool ChooseImage() {
    uint32_t size = 0;
    if (uint8_t* bytes = ReadImageFile(&size)) {
        Firmware.bytes = bytes;
        Firmware.size = size;
        ProvisioningMode = true;
        ImageFromFile = true;
        return true;
    }
    return LoadEmbeddedImage();
}

// Held for the life of a provisioning copy; the name lives in the user's session.
const wchar_t PROVISIONING_STATION_NAME[] = L"Local\\Update Veltra-K4 provisioning";
const wchar_t DIALOG_CLASS[] = L"#32770";

static_assert(COPY_ERROR_ACCESS_DENIED == ERROR_ACCESS_DENIED, "the system's own code");
static_assert(COPY_ERROR_ALREADY_EXISTS == ERROR_ALREADY_EXISTS, "the system's own code");

CopyCheck CheckProvisioningCopy() {
    SetLastError(ERROR_SUCCESS);
    HANDLE station = CreateMutexW(nullptr, FALSE, PROVISIONING_STATION_NAME);
    return JudgeCopyCheck(station != nullptr, GetLastError());
}

// Start-up's own boxes have no window to belong to: the program's title says whose they are.
void ShowStartupFailure(uint32_t textId) {
    char16_t text[TEXT_UNITS];
    char16_t caption[TEXT_UNITS];
    if (!LoadStringResource(textId, text, TEXT_UNITS) || !LoadStringResource(IDS_TITLE, caption, TEXT_UNITS)) return;
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text), reinterpret_cast<const wchar_t*>(caption),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The first copy's window has the title of provisioning mode, which is this copy's mode too.
void BringFirstCopyToFront() {
    char16_t title[TEXT_UNITS];
    if (!FormatMainTitle(title)) return;
    HWND window = FindWindowW(DIALOG_CLASS, reinterpret_cast<const wchar_t*>(title));
    if (window == nullptr) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void ReadCommandLine() {
    CommandLineArgument argument = {};
    if (!ReadCommandLineArgument(reinterpret_cast<const char16_t*>(GetCommandLineW()), &argument)) return;
    // The argument's product half is not used: discovery always asks for its own product ID.
    ExtraVendorId = argument.vendorId;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a DLL: a hid.dll or winmm.dll planted beside the program or in the current
    // directory is never loaded, and where the system allows it (all but a bare Windows 7) no other DLL is.
    RestrictDllSearch();

    ProgramInstance = GetModuleHandleW(nullptr);

    // Version 6 registers only the classes it is asked for: the dialog's list view among them.
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);

    PrivateHeap = HeapCreate(0, 4096, 0);
    if (PrivateHeap == nullptr) ExitProcess(STARTUP_FAILED);
    if (!CreateTxidMutex()) ExitProcess(STARTUP_FAILED);

    ResetMainWindow();
    ReadCommandLine();
    CompanyCode = 1;
    Use32Hops = false;

    if (!ChooseImage()) ExitProcess(STARTUP_FAILED);
    if (ProvisioningMode) {
        const CopyCheck check = CheckProvisioningCopy();
        if (check == COPY_OTHER_RUNS) {
            BringFirstCopyToFront();
            ExitProcess(0);
        }
        if (check != COPY_FIRST) {
            ShowStartupFailure(CopyCheckMessage(check));
            ExitProcess(STARTUP_FAILED);
        }
    }
    // Only once the copy rule is settled: a copy whose start-up spans another copy's last hand-out reads
    // the counter that copy left, not the one from before it.
    LoadNextTxid();
    // In the folder that decided the mode, with the image fixed: its digest goes into every line.
    LoadResultRecord();

    const INT_PTR result = DialogBoxParamW(ProgramInstance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc, 0);
    if (result == -1) {
        ShowStartupFailure(IDS_WINDOW_FAILED);
        ExitProcess(STARTUP_FAILED);
    }
    // Closing waits for no job, but a WM_QUIT ends the dialog's loop whatever runs: let every device
    // being flashed finish before the process goes.
    WaitForRunningJobs();
    RestoreTimerResolution();
    ExitProcess(0);
}
