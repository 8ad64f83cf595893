// operator.exe: drives the running Update Veltra-K4 program from outside, as an operator would, and logs
// what the window shows. A test tool only; it runs beside the product under Wine (or Windows) and is never
// linked into it.
//
// Usage: operator.exe [--pid N] [--exe NAME] [--timeout MS] COMMAND [ARGUMENTS]
//   --pid N        the program's Windows process ID; otherwise the process whose image is NAME
//   --exe NAME     image name to look for (default UpdateVeltraK4.exe)
//   --timeout MS   how long a command waits for the process, the dialog or a message box (default 10000)
//
// Commands (each prints one JSON object on stdout and exits 0 on success, 1 on failure, 2 on bad usage):
//   dump                      the whole visible state once (see below)
//   wait-dialog               waits until the main dialog is visible, then dumps
//   wait-box                  waits until a message box is open, then dumps
//   click ID                  BM_CLICK on dialog control ID (1 Update, 2 Close, 1009/1010 radio buttons);
//                             its "t", like box-ok's, is the moment of the press
//   type ID TEXT              sets the text of edit control ID and marks it modified, as typing does
//   paste ID TEXT             sets the text with WM_SETTEXT alone, as another program would: not marked
//   box-ok                    waits for a message box and presses its OK button
//   wait-exit                 waits until the process ends; prints its exit code
//   figures                   the process as a leak shows in it: its handles (the system's handle table),
//                             threads and private bytes (committed private memory, walked region by region)
//   hold FILE MS              opens FILE for writing, shared with nobody, prints {"held": true} once it is
//                             open, keeps it open for MS milliseconds; no program needed
//   hold-name KIND NAME MS    holds the kernel object name NAME for MS milliseconds, as KIND: "event" (an
//                             object of another kind than a mutex), "sealed-mutex" (a mutex that grants no
//                             one any access, as one made by an elevated process looks to a normal one);
//                             prints {"held": true} once it is held
//   send MSG WPARAM LPARAM [COUNT [STEP]]
//                             sends message MSG to the main dialog COUNT times (default 1), lParam growing by
//                             STEP (default 4) each time, as another program on the desktop can; WPARAM or
//                             LPARAM "remote" is the address of a block placed in the program and filled
//                             with 0xAB, read back afterwards ("remoteIntact")
//   watch [--interval MS] [--out FILE] [--every] [--stop-file FILE] [--duration S]
//                             polls every MS (default 30) and writes one JSON line per state that differs
//                             from the last one written (every poll with --every); ends when the process
//                             exits (its exit code is the last line), when FILE exists, or after S seconds;
//                             each line's "since" is when the poll before it began, which still saw the
//                             state before: what a line shows came about after "since" and by "t"
//   serve                     takes the commands above but hold, watch and serve on stdin, one per line with
//                             options and arguments separated by tabs; answers each with its JSON line, then
//                             {"done": its exit code}; ends with its input
//
// State object: {"t": seconds on the performance counter (under Wine the Linux CLOCK_MONOTONIC_RAW, the clock
// of devices.windows_clock_ms(), not Python's time.monotonic()), "pid": N, "dialog": null or {"hwnd", "title",
// "visible", "rect": [x, y, width, height] on the screen, "controls": [{"id", "class", "text", "style",
// "visible", "checked"}...], "columns": [the headers], "columnCount": the columns the list has, "widths":
// [their pixel widths], "listExStyle": the list's extended style, "rows": [[a cell per column]...]}, "boxes":
// [{"hwnd", "caption", "text", "buttons": [{"id", "text"}...], "icon": whether it shows an icon, "owner": the
// owner's hwnd}...]}. Message boxes are the process's visible top-level dialogs other than the main one; their
// text is the static control with ID 0xFFFF.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int TEXT_UNITS = 1024;
constexpr UINT SEND_TIMEOUT_MS = 2000;
constexpr int MAIN_LIST_ID = 1003;
constexpr int BOX_TEXT_ID = 0xFFFF;

struct Options {
    DWORD pid = 0;
    std::wstring exe = L"UpdateVeltraK4.exe";
    DWORD timeoutMs = 10000;
};

Options Settings;
LARGE_INTEGER CounterFrequency;

double Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(CounterFrequency.QuadPart);
}

// ---- JSON output -------------------------------------------------------------------------------------------

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::string JsonString(const std::wstring& text) {
    std::string out = "\"";
    for (unsigned char c : Utf8(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string Number(unsigned long long value) { return std::to_string(value); }
const char* Bool(bool value) { return value ? "true" : "false"; }

void WriteOut(HANDLE to, const std::string& line) {
    DWORD written = 0;
    WriteFile(to, line.data(), DWORD(line.size()), &written, nullptr);
}

void Print(const std::string& line) { WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), line + "\n"); }

// ---- finding the program and its windows -----------------------------------------------------------------------

std::vector<DWORD> FindProcesses() {
    std::vector<DWORD> found;
    if (Settings.pid != 0) {
        found.push_back(Settings.pid);
        return found;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const wchar_t* name = std::wcsrchr(entry.szExeFile, L'\\');
        name = name ? name + 1 : entry.szExeFile;
        if (_wcsicmp(name, Settings.exe.c_str()) == 0) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TextOf(HWND window) {
    wchar_t text[TEXT_UNITS] = {};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, TEXT_UNITS, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                             SEND_TIMEOUT_MS, &result)) {
        return std::wstring();
    }
    return text;
}

struct ProcessWindows {
    DWORD pid = 0;
    HWND dialog = nullptr;
    std::vector<HWND> boxes;
};

struct WindowSearch {
    std::vector<DWORD> pids;
    ProcessWindows found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    bool ours = false;
    for (DWORD candidate : search->pids) ours = ours || candidate == pid;
    if (!ours || ClassOf(window) != L"#32770") return TRUE;
    HWND list = GetDlgItem(window, MAIN_LIST_ID);
    if (list != nullptr && ClassOf(list) == L"SysListView32") {
        search->found.dialog = window;
        search->found.pid = pid;
    } else if (IsWindowVisible(window)) {
        // A dialog being built or torn down (the main one included, before its list exists or after it is
        // gone) is hidden; only a shown one is a message box.
        search->found.boxes.push_back(window);
        if (search->found.pid == 0) search->found.pid = pid;
    }
    return TRUE;
}

ProcessWindows FindWindows() {
    WindowSearch search;
    search.pids = FindProcesses();
    if (!search.pids.empty()) EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.found.pid == 0 && search.pids.size() == 1) search.found.pid = search.pids[0];
    return search.found;
}

// ---- reading the list view from outside its process -----------------------------------------------------------

// A block in the program's memory holding one LVITEMW or LVCOLUMNW followed by its text buffer.
struct RemoteBlock {
    HANDLE process = nullptr;
    uint8_t* base = nullptr;
};

constexpr SIZE_T REMOTE_TEXT_AT = 256;
constexpr SIZE_T REMOTE_SIZE = REMOTE_TEXT_AT + TEXT_UNITS * sizeof(wchar_t);

bool OpenRemote(DWORD pid, RemoteBlock* block) {
    block->process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (block->process == nullptr) return false;
    block->base = static_cast<uint8_t*>(
        VirtualAllocEx(block->process, nullptr, REMOTE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block->base == nullptr) {
        CloseHandle(block->process);
        block->process = nullptr;
        return false;
    }
    return true;
}

void CloseRemote(RemoteBlock* block) {
    if (block->base) VirtualFreeEx(block->process, block->base, 0, MEM_RELEASE);
    if (block->process) CloseHandle(block->process);
    *block = RemoteBlock();
}

std::wstring ReadRemoteText(const RemoteBlock& block) {
    wchar_t text[TEXT_UNITS] = {};
    SIZE_T read = 0;
    ReadProcessMemory(block.process, block.base + REMOTE_TEXT_AT, text, sizeof text - sizeof(wchar_t), &read);
    text[TEXT_UNITS - 1] = 0;
    return text;
}

bool ClearRemoteText(const RemoteBlock& block) {
    const wchar_t empty = 0;
    SIZE_T written = 0;
    return WriteProcessMemory(block.process, block.base + REMOTE_TEXT_AT, &empty, sizeof empty, &written);
}

// Places `record` (whose text pointer aims at the block's text area) in the program, sends `message` with
// it and reads back the text. `zeroFails`: a result of 0 means the list refused, not an empty text.
template <typename Record>
std::wstring AskListText(HWND list, const RemoteBlock& block, Record record, UINT message, WPARAM wParam,
                         bool zeroFails) {
    record.pszText = reinterpret_cast<wchar_t*>(block.base + REMOTE_TEXT_AT);
    record.cchTextMax = TEXT_UNITS;
    SIZE_T written = 0;
    if (!ClearRemoteText(block) || !WriteProcessMemory(block.process, block.base, &record, sizeof record, &written))
        return std::wstring();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(list, message, wParam, reinterpret_cast<LPARAM>(block.base), SMTO_NORMAL,
                             SEND_TIMEOUT_MS, &result) ||
        (zeroFails && result == 0)) {
        return std::wstring();
    }
    return ReadRemoteText(block);
}

std::wstring ColumnHeader(HWND list, const RemoteBlock& block, int column) {
    LVCOLUMNW format = {};
    format.mask = LVCF_TEXT;
    return AskListText(list, block, format, LVM_GETCOLUMNW, column, true);
}

std::wstring CellText(HWND list, const RemoteBlock& block, int row, int column) {
    LVITEMW item = {};
    item.iSubItem = column;
    return AskListText(list, block, item, LVM_GETITEMTEXTW, row, false);
}

// ---- the state as JSON ------------------------------------------------------------------------------------------

// The list's columns as its header has them.
int ColumnCount(HWND list) {
    DWORD_PTR header = 0;
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(list, LVM_GETHEADER, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &header) || header == 0 ||
        !SendMessageTimeoutW(reinterpret_cast<HWND>(header), HDM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS,
                             &count)) {
        return 0;
    }
    return int(count);
}

struct ChildSearch {
    HWND parent;
    std::vector<HWND> children;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
    ChildSearch* search = reinterpret_cast<ChildSearch*>(context);
    if (GetParent(window) == search->parent) search->children.push_back(window);
    return TRUE;
}

std::vector<HWND> DirectChildren(HWND parent) {
    ChildSearch search{parent, {}};
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&search));
    return search.children;
}

bool IsCheckable(HWND control) {
    if (_wcsicmp(ClassOf(control).c_str(), L"Button") != 0) return false;
    const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON || type == BS_CHECKBOX ||
           type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

std::string ControlJson(HWND control) {
    const int id = GetDlgCtrlID(control);
    const std::wstring className = ClassOf(control);
    const bool isList = className == L"SysListView32";
    std::string json = "{\"id\":" + std::to_string(id) + ",\"class\":" + JsonString(className);
    json += ",\"text\":" + JsonString(isList ? std::wstring() : TextOf(control));
    char style[16];
    std::snprintf(style, sizeof style, "\"0x%08lX\"", static_cast<unsigned long>(GetWindowLongW(control, GWL_STYLE)));
    json += std::string(",\"style\":") + style;
    json += std::string(",\"visible\":") + Bool(IsWindowVisible(control));
    if (IsCheckable(control)) {
        DWORD_PTR check = 0;
        SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &check);
        json += std::string(",\"checked\":") + Bool(check == BST_CHECKED);
    } else {
        json += ",\"checked\":null";
    }
    return json + "}";
}

std::string ListJson(HWND list, DWORD pid) {
    RemoteBlock block;
    std::string columns = "[";
    std::string widths = "[";
    std::string rows = "[";
    DWORD_PTR extendedStyle = 0;
    const int columnCount = list != nullptr ? ColumnCount(list) : 0;
    if (list != nullptr) {
        SendMessageTimeoutW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &extendedStyle);
        for (int c = 0; c < columnCount; ++c) {
            DWORD_PTR width = 0;
            SendMessageTimeoutW(list, LVM_GETCOLUMNWIDTH, c, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &width);
            widths += (c ? "," : "") + Number(width);
        }
    }
    // Rows are read by their path and status cells: a list still being built, without them, shows none.
    if (list != nullptr && columnCount >= 2 && OpenRemote(pid, &block)) {
        for (int c = 0; c < columnCount; ++c) columns += (c ? "," : "") + JsonString(ColumnHeader(list, block, c));
        // Each cell is one message, and the program may handle a report, a removal or an addition between two
        // of them. A row is taken when its path and status read the same after its last cell; the list when
        // its count and every row's path still read the same at the end, so that no row mixes two states and
        // no row is lost or doubled by a shift. Bounded: a very busy list is still read.
        constexpr int ATTEMPTS = 4;
        for (int listAttempt = 0; listAttempt < ATTEMPTS; ++listAttempt) {
            DWORD_PTR count = 0;
            SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &count);
            std::vector<std::vector<std::wstring>> cells(count, std::vector<std::wstring>(columnCount));
            for (int r = 0; r < int(count); ++r) {
                for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
                    for (int c = 0; c < columnCount; ++c) cells[r][c] = CellText(list, block, r, c);
                    if (CellText(list, block, r, 1) == cells[r][1] && CellText(list, block, r, 0) == cells[r][0]) break;
                }
            }
            DWORD_PTR after = 0;
            SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &after);
            bool stable = after == count;
            for (int r = 0; stable && r < int(count); ++r) stable = CellText(list, block, r, 0) == cells[r][0];
            rows = "[";
            for (int r = 0; r < int(count); ++r) {
                rows += r ? ",[" : "[";
                for (int c = 0; c < columnCount; ++c) rows += (c ? "," : "") + JsonString(cells[r][c]);
                rows += "]";
            }
            if (stable) break;
        }
        CloseRemote(&block);
    }
    return "\"columns\":" + columns + "],\"columnCount\":" + Number(columnCount) + ",\"widths\":" + widths +
           "],\"listExStyle\":" + Number(extendedStyle) + ",\"rows\":" + rows + "]";
}

std::string DialogJson(HWND dialog, DWORD pid) {
    if (dialog == nullptr) return "null";
    std::string json = "{\"hwnd\":" + Number(reinterpret_cast<uintptr_t>(dialog));
    json += ",\"title\":" + JsonString(TextOf(dialog));
    json += std::string(",\"visible\":") + Bool(IsWindowVisible(dialog));
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    json += ",\"rect\":[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
            std::to_string(rect.right - rect.left) + "," + std::to_string(rect.bottom - rect.top) + "]";
    json += ",\"controls\":[";
    bool first = true;
    for (HWND control : DirectChildren(dialog)) {
        json += (first ? "" : ",") + ControlJson(control);
        first = false;
    }
    json += "]," + ListJson(GetDlgItem(dialog, MAIN_LIST_ID), pid);
    return json + "}";
}

std::string BoxJson(HWND box) {
    std::string json = "{\"hwnd\":" + Number(reinterpret_cast<uintptr_t>(box));
    json += ",\"owner\":" + Number(reinterpret_cast<uintptr_t>(GetWindow(box, GW_OWNER)));
    json += ",\"caption\":" + JsonString(TextOf(box));
    HWND text = GetDlgItem(box, BOX_TEXT_ID);
    json += ",\"text\":" + JsonString(text ? TextOf(text) : std::wstring());
    json += ",\"buttons\":[";
    bool first = true;
    for (HWND child : DirectChildren(box)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0 || !IsWindowVisible(child)) continue;
        json += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(GetDlgCtrlID(child)) +
                ",\"text\":" + JsonString(TextOf(child)) + "}";
        first = false;
    }
    // The box's icon, if it shows one: a visible icon static that holds an icon.
    bool icon = false;
    for (HWND child : DirectChildren(box)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0 || !IsWindowVisible(child)) continue;
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
        DWORD_PTR handle = 0;
        SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &handle);
        icon = icon || handle != 0;
    }
    return json + "],\"icon\":" + Bool(icon) + "}";
}

// The state without its time stamp, so that two polls can be compared.
std::string StateBody(const ProcessWindows& windows) {
    std::string json = "\"pid\":" + Number(windows.pid) + ",\"dialog\":" + DialogJson(windows.dialog, windows.pid);
    json += ",\"boxes\":[";
    for (size_t i = 0; i < windows.boxes.size(); ++i) json += (i ? "," : "") + BoxJson(windows.boxes[i]);
    return json + "]";
}

std::string StampedAt(double at, const std::string& body) {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", at);
    return std::string("{\"t\":") + t + "," + body + "}";
}

std::string Stamped(const std::string& body) { return StampedAt(Now(), body); }

// ---- commands ---------------------------------------------------------------------------------------------------

constexpr DWORD WAIT_POLL_MS = 30;

template <typename Ready>
bool WaitFor(Ready ready, ProcessWindows* windows) {
    const ULONGLONG deadline = GetTickCount64() + Settings.timeoutMs;
    for (;;) {
        *windows = FindWindows();
        if (ready(*windows)) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(WAIT_POLL_MS);
    }
}

bool DialogShown(const ProcessWindows& w) { return w.dialog != nullptr && IsWindowVisible(w.dialog); }
bool BoxOpen(const ProcessWindows& w) { return !w.boxes.empty(); }

int Fail(const std::string& what) {
    Print(Stamped("\"error\":" + JsonString(std::wstring(what.begin(), what.end()))));
    return 1;
}

int CommandDump() {
    Print(Stamped(StateBody(FindWindows())));
    return 0;
}

int CommandWaitDialog() {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    Print(Stamped(StateBody(windows)));
    return 0;
}

int CommandWaitBox() {
    ProcessWindows windows;
    if (!WaitFor(BoxOpen, &windows)) return Fail("no message box");
    Print(Stamped(StateBody(windows)));
    return 0;
}

// Sent with a time-out: a click whose handler opens a message box returns only when the box closes.
bool Click(HWND button) {
    DWORD_PTR result = 0;
    const BOOL sent = SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &result);
    return sent || GetLastError() == ERROR_TIMEOUT || GetLastError() == 0;
}

int CommandClick(int id) {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    HWND button = GetDlgItem(windows.dialog, id);
    if (button == nullptr) return Fail("no such control");
    const double at = Now();
    Click(button);
    Print(StampedAt(at, "\"clicked\":" + std::to_string(id)));
    return 0;
}

// `typed`: as typing does, the field ends marked modified; otherwise it is set as another program would
// set it, with WM_SETTEXT alone, which leaves the mark clear.
int CommandSetText(int id, const std::wstring& text, bool typed) {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    HWND field = GetDlgItem(windows.dialog, id);
    if (field == nullptr) return Fail("no such control");
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL,
                             SEND_TIMEOUT_MS, &result) ||
        (typed && !SendMessageTimeoutW(field, EM_SETMODIFY, TRUE, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &result))) {
        return Fail("field did not answer");
    }
    Print(Stamped(std::string(typed ? "\"typed\":" : "\"pasted\":") + std::to_string(id) +
                  ",\"text\":" + JsonString(text)));
    return 0;
}

int CommandBoxOk() {
    ProcessWindows windows;
    if (!WaitFor(BoxOpen, &windows)) return Fail("no message box");
    HWND box = windows.boxes.front();
    const std::string seen = BoxJson(box);
    HWND ok = GetDlgItem(box, IDOK);
    const double at = Now();  // the press, not its answer: the box may be gone well before the answer comes
    if (ok != nullptr) {
        Click(ok);
    } else {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(box, WM_COMMAND, IDOK, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &result);
    }
    Print(StampedAt(at, "\"pressed\":" + seen));
    return 0;
}

// As another program, or the system ending the session, would: WM_QUIT posted to the dialog, or the
// question whether the session may end, with the dialog's answer.
int CommandPostQuit() {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    if (!PostMessageW(windows.dialog, WM_QUIT, 0, 0)) return Fail("WM_QUIT not posted");
    Print(Stamped("\"posted\":\"WM_QUIT\""));
    return 0;
}

int CommandQueryEndSession() {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(windows.dialog, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &result))
        return Fail("dialog did not answer");
    Print(Stamped("\"endSession\":" + std::string(result ? "true" : "false")));
    return 0;
}

// The system's table of every open handle, one entry per handle with the process that holds it. Under Wine
// the process's own count (GetProcessHandleCount) of another process answers 0; the table is whole.
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = NTSTATUS(0xC0000004);

struct HandleTableEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleTableEntry entries[1];
};

typedef NTSTATUS(NTAPI* QuerySystemInformationFn)(ULONG, PVOID, ULONG, PULONG);

bool CountHandles(DWORD pid, unsigned long* count) {
    const auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return false;
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE && buffer.size() < (1u << 28)) {
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0) return false;
        break;
    }
    const HandleTable* table = reinterpret_cast<const HandleTable*>(buffer.data());
    *count = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) *count += table->entries[i].processId == pid;
    return true;
}

unsigned long CountThreads(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    unsigned long count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == pid;
    CloseHandle(snapshot);
    return count;
}

// Committed private memory, region by region: what Windows counts as the process's private bytes.
bool PrivateBytes(HANDLE process, unsigned long long* bytes) {
    *bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    uintptr_t at = 0;
    bool any = false;
    while (VirtualQueryEx(process, reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region) {
        any = true;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) *bytes += region.RegionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return any;
}

int CommandFigures() {
    const std::vector<DWORD> pids = FindProcesses();
    if (pids.empty()) return Fail("no such process");
    const DWORD pid = pids.front();
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return Fail("cannot open the process");
    unsigned long handles = 0;
    unsigned long long privateBytes = 0;
    const bool counted = CountHandles(pid, &handles);
    const bool walked = PrivateBytes(process, &privateBytes);
    CloseHandle(process);
    if (!counted || !walked) return Fail(counted ? "no memory regions" : "no handle table");
    Print(Stamped("\"pid\":" + Number(pid) + ",\"handles\":" + Number(handles) + ",\"threads\":" +
                  Number(CountThreads(pid)) + ",\"privateBytes\":" + Number(privateBytes)));
    return 0;
}

HANDLE OpenForExit(DWORD* pid) {
    const ULONGLONG deadline = GetTickCount64() + Settings.timeoutMs;
    for (;;) {
        std::vector<DWORD> pids = FindProcesses();
        if (!pids.empty()) {
            *pid = pids.front();
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
            if (process != nullptr) return process;
        }
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(WAIT_POLL_MS);
    }
}

std::string ExitLine(HANDLE process, DWORD pid) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return Stamped("\"pid\":" + Number(pid) + ",\"exited\":true,\"exit_code\":" + Number(code));
}

int CommandWaitExit() {
    DWORD pid = 0;
    HANDLE process = OpenForExit(&pid);
    if (process == nullptr) return Fail("no such process");
    if (WaitForSingleObject(process, Settings.timeoutMs) != WAIT_OBJECT_0) {
        CloseHandle(process);
        return Fail("process still running");
    }
    Print(ExitLine(process, pid));
    CloseHandle(process);
    return 0;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The watch's output. Reading a window of a process that is going away can stall inside the system (a
// remote allocation waits for the dying process), so the end of the process is waited for on a thread of
// its own, which writes the last line and ends the watch whatever the reading thread is doing.
struct WatchOutput {
    CRITICAL_SECTION lock;
    HANDLE out = nullptr;
    HANDLE process = nullptr;
    DWORD pid = 0;
    bool ended = false;  // the last line is written: nothing more goes out
};

WatchOutput Watch;

void WatchWrite(const std::string& line) {
    EnterCriticalSection(&Watch.lock);
    if (!Watch.ended) WriteOut(Watch.out, line + "\n");
    LeaveCriticalSection(&Watch.lock);
}

// Writes the exit line once, from whichever thread sees the end first.
void WatchEnd(bool withExitLine) {
    EnterCriticalSection(&Watch.lock);
    if (!Watch.ended && withExitLine) WriteOut(Watch.out, ExitLine(Watch.process, Watch.pid) + "\n");
    Watch.ended = true;
    LeaveCriticalSection(&Watch.lock);
}

DWORD WINAPI WatchForExit(void*) {
    WaitForSingleObject(Watch.process, INFINITE);
    WatchEnd(true);
    ExitProcess(0);
}

int CommandWatch(DWORD intervalMs, const std::wstring& outPath, bool every, const std::wstring& stopFile,
                 double durationS) {
    Watch.out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!outPath.empty()) {
        Watch.out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (Watch.out == INVALID_HANDLE_VALUE) return Fail("cannot create the log file");
    }
    Watch.process = OpenForExit(&Watch.pid);
    if (Watch.process == nullptr) return Fail("no such process");
    if (Settings.pid == 0) Settings.pid = Watch.pid;  // stay with this one process
    InitializeCriticalSection(&Watch.lock);
    HANDLE exitWatcher = CreateThread(nullptr, 0, WatchForExit, nullptr, 0, nullptr);
    if (exitWatcher == nullptr) return Fail("cannot start the exit watcher");
    CloseHandle(exitWatcher);

    // Runs until the stop file or the duration ends it, or the exit watcher ends the whole watch.
    const double end = durationS > 0 ? Now() + durationS : 0;
    std::string last;
    double previousPoll = Now();
    for (;;) {
        const double poll = Now();
        const std::string body = StateBody(FindWindows());
        if (every || body != last) {
            char since[48];
            std::snprintf(since, sizeof since, ",\"since\":%.6f", previousPoll);
            WatchWrite(Stamped(body + since));
            last = body;
        }
        previousPoll = poll;
        if (!stopFile.empty() && FileExists(stopFile)) break;
        if (end != 0 && Now() >= end) break;
        Sleep(intervalMs);
    }
    WatchEnd(false);
    return 0;
}

int CommandHold(const wchar_t* path, DWORD ms) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("{\"error\":\"cannot open the file (error %lu)\"}\n", GetLastError());
        return 1;
    }
    std::printf("{\"held\":true}\n");
    std::fflush(stdout);
    Sleep(ms);
    CloseHandle(file);
    return 0;
}

int Usage();

int CommandHoldName(const std::wstring& kind, const wchar_t* name, DWORD ms) {
    // An empty DACL: the owner may still read and change it, nobody may open the object itself.
    SECURITY_DESCRIPTOR sealed;
    ACL empty;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &sealed, FALSE};
    HANDLE held = nullptr;
    if (kind == L"event") {
        held = CreateEventW(nullptr, TRUE, FALSE, name);
    } else if (kind == L"sealed-mutex") {
        if (InitializeSecurityDescriptor(&sealed, SECURITY_DESCRIPTOR_REVISION) &&
            InitializeAcl(&empty, sizeof empty, ACL_REVISION) && SetSecurityDescriptorDacl(&sealed, TRUE, &empty, FALSE))
            held = CreateMutexW(&attributes, FALSE, name);
    } else {
        return Usage();
    }
    if (held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        std::printf("{\"error\":\"cannot hold the name (error %lu)\"}\n", GetLastError());
        return 1;
    }
    std::printf("{\"held\":true}\n");
    std::fflush(stdout);
    Sleep(ms);
    CloseHandle(held);
    return 0;
}

// The address of a block in the program when `text` says "remote", else the number it spells.
uintptr_t MessageParam(const std::wstring& text, const RemoteBlock& block) {
    if (text == L"remote") return reinterpret_cast<uintptr_t>(block.base);
    return uintptr_t(std::wcstoul(text.c_str(), nullptr, 0));
}

int CommandSend(UINT message, const std::wstring& wText, const std::wstring& lText, DWORD count, uintptr_t step) {
    ProcessWindows windows;
    if (!WaitFor(DialogShown, &windows)) return Fail("no visible main dialog");
    RemoteBlock block;
    const bool remote = wText == L"remote" || lText == L"remote";
    std::vector<uint8_t> pattern(REMOTE_SIZE, 0xAB);
    if (remote) {
        SIZE_T written = 0;
        if (!OpenRemote(windows.pid, &block) ||
            !WriteProcessMemory(block.process, block.base, pattern.data(), pattern.size(), &written)) {
            CloseRemote(&block);
            return Fail("no block in the program");
        }
    }
    const uintptr_t wParam = MessageParam(wText, block);
    uintptr_t lParam = MessageParam(lText, block);
    DWORD answered = 0;
    for (DWORD i = 0; i < count; ++i, lParam += step) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(windows.dialog, message, wParam, LPARAM(lParam), SMTO_NORMAL, SEND_TIMEOUT_MS, &result))
            ++answered;
    }
    std::string body = "\"sent\":" + std::to_string(count) + ",\"answered\":" + std::to_string(answered);
    if (remote) {
        std::vector<uint8_t> back(REMOTE_SIZE, 0);
        SIZE_T read = 0;
        const bool intact = ReadProcessMemory(block.process, block.base, back.data(), back.size(), &read) &&
                            read == back.size() && back == pattern;
        body += std::string(",\"remoteIntact\":") + (intact ? "true" : "false");
        CloseRemote(&block);
    }
    Print(Stamped(body));
    return 0;
}

int Usage() {
    std::fputs("usage: operator.exe [--pid N] [--exe NAME] [--timeout MS] "
               "dump|wait-dialog|wait-box|click ID|type ID TEXT|box-ok|wait-exit|figures|send MSG W L [N [STEP]]|post-quit|"
               "query-end-session|paste ID TEXT|hold FILE MS|hold-name KIND NAME MS|watch [options]|serve\n",
               stderr);
    return 2;
}

int CommandServe();

// One command as the program's own arguments (options, the command and its own arguments). `served`:
// from the serve loop, which takes only the commands that end by themselves.
int RunCommand(const std::vector<std::wstring>& args, bool served) {
    const int argc = int(args.size());
    Settings = Options();
    int at = 0;
    for (; at + 1 < argc && args[at][0] == L'-' && args[at][1] == L'-'; at += 2) {
        const std::wstring& option = args[at];
        if (option == L"--pid") {
            Settings.pid = DWORD(std::wcstoul(args[at + 1].c_str(), nullptr, 0));
        } else if (option == L"--exe") {
            Settings.exe = args[at + 1];
        } else if (option == L"--timeout") {
            Settings.timeoutMs = DWORD(std::wcstoul(args[at + 1].c_str(), nullptr, 0));
        } else {
            return Usage();
        }
    }
    if (at >= argc) return Usage();
    const std::wstring& command = args[at++];
    const int rest = argc - at;
    auto number = [&](int i) { return std::wcstoul(args[at + i].c_str(), nullptr, 0); };
    auto id = [&](int i) { return int(std::wcstol(args[at + i].c_str(), nullptr, 0)); };

    if (command == L"dump" && rest == 0) return CommandDump();
    if (command == L"wait-dialog" && rest == 0) return CommandWaitDialog();
    if (command == L"wait-box" && rest == 0) return CommandWaitBox();
    if (command == L"click" && rest == 1) return CommandClick(id(0));
    if (command == L"type" && rest == 2) return CommandSetText(id(0), args[at + 1], true);
    if (command == L"paste" && rest == 2) return CommandSetText(id(0), args[at + 1], false);
    if (command == L"box-ok" && rest == 0) return CommandBoxOk();
    if (command == L"wait-exit" && rest == 0) return CommandWaitExit();
    if (command == L"figures" && rest == 0) return CommandFigures();
    if (command == L"send" && rest >= 3 && rest <= 5)
        return CommandSend(UINT(number(0)), args[at + 1], args[at + 2], rest >= 4 ? DWORD(number(3)) : 1,
                           rest >= 5 ? uintptr_t(number(4)) : 4);
    if (command == L"post-quit" && rest == 0) return CommandPostQuit();
    if (command == L"query-end-session" && rest == 0) return CommandQueryEndSession();
    if (served) return Usage();

    if (command == L"hold" && rest == 2) return CommandHold(args[at].c_str(), DWORD(number(1)));
    if (command == L"hold-name" && rest == 3) return CommandHoldName(args[at], args[at + 1].c_str(), DWORD(number(2)));
    if (command == L"serve" && rest == 0) return CommandServe();
    if (command == L"watch") {
        DWORD interval = 30;
        std::wstring outPath;
        std::wstring stopFile;
        bool every = false;
        double duration = 0;
        for (; at < argc; ++at) {
            const std::wstring& option = args[at];
            if (option == L"--every") {
                every = true;
            } else if (at + 1 < argc && option == L"--interval") {
                interval = DWORD(std::wcstoul(args[++at].c_str(), nullptr, 0));
            } else if (at + 1 < argc && option == L"--out") {
                outPath = args[++at];
            } else if (at + 1 < argc && option == L"--stop-file") {
                stopFile = args[++at];
            } else if (at + 1 < argc && option == L"--duration") {
                duration = std::wcstod(args[++at].c_str(), nullptr);
            } else {
                return Usage();
            }
        }
        return CommandWatch(interval, outPath, every, stopFile, duration);
    }
    return Usage();
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size);
    return out;
}

// Takes commands on stdin, one per line with its arguments separated by tabs (UTF-8), and runs each as a
// one-shot operator.exe would, answering its JSON line and then {"done": its exit code}. A test starts
// one Windows process for all its actions, so an action lands when the test makes it instead of a
// process start later. Ends with its input.
int CommandServe() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline == std::string::npos) {
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(input, chunk, sizeof chunk, &got, nullptr) || got == 0) return 0;
            pending.append(chunk, got);
            continue;
        }
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::wstring> args;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            args.push_back(Wide(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        const int code = RunCommand(args, true);
        Print("{\"done\":" + std::to_string(code) + "}");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    QueryPerformanceFrequency(&CounterFrequency);
    return RunCommand(std::vector<std::wstring>(argv + 1, argv + argc), false);
}
