#include <windows.h>

#include "platform/record_file.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "paths pass between the two unchanged");

namespace {

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
HANDLE AsHandle(RecordFile file) { return reinterpret_cast<HANDLE>(file); }

// Every append first locks one byte far beyond any record's end, so that the test for an empty file and
// the append it decides are one step for every handle of every copy; readers of the lines never meet it.
constexpr DWORD APPEND_LOCK_OFFSET_HIGH = 0x7FFFFFFF;

}  // namespace

bool FindRecordFile(const char16_t* name, char16_t* path, uint32_t capacity) {
    const DWORD attributes = GetFileAttributesW(Wide(name));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const DWORD length = GetFullPathNameW(Wide(name), capacity, Wide(path), nullptr);
    return length != 0 && length < capacity;
}

RecordFile OpenRecordFile(const char16_t* path) {
    // Appending only: every write lands at the end, whoever else appends meanwhile. The right to read is
    // what locking a range asks for; nothing is read.
    HANDLE file = CreateFileW(Wide(path), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<RecordFile>(file);
}

bool AppendRecordText(RecordFile file, const char* text, uint32_t length, uint32_t headerLength) {
    HANDLE handle = AsHandle(file);
    OVERLAPPED lock = {};
    lock.OffsetHigh = APPEND_LOCK_OFFSET_HIGH;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) return false;
    bool written = false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(handle, &size)) {
        const uint32_t from = size.QuadPart == 0 ? 0 : headerLength;
        DWORD done = 0;
        written = WriteFile(handle, text + from, length - from, &done, nullptr) && done == length - from;
    }
    UnlockFileEx(handle, 0, 1, 0, &lock);
    // Only a line on the disk survives a power cut; the window shows nothing the record may still lose.
    return written && FlushFileBuffers(handle);
}

void CloseRecordFile(RecordFile file) { CloseHandle(AsHandle(file)); }
