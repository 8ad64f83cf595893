/*
 * Keeps one record file in memory and answers the product's find, open, append and close calls
 * from it, while the Sim functions set its content and its refusals. Finding yields a full path,
 * opening takes that path and yields a numbered handle, and appending and closing take the handle.
 * They share File under its non-recursive lock, so FullPath and IsOpen expect the caller to hold
 * it.
 */
#include "sim/platform/record_file_sim.h"

#include <mutex>
#include <vector>

#include "platform/record_file.h"
#include "sim/platform/system_sim.h"

namespace {

struct SimFile {
    std::mutex lock;
    bool present = false;
    std::u16string name;
    std::string content;
    bool refuseOpen = false;
    uint32_t failingAppends = 0;
    // Shrinks only on reset, so until then a closed number is not handed out again.
    std::vector<bool> handles;  // open or not, by handle number - 1
};

SimFile File;

std::u16string FullPath() { return SIM_WORKING_FOLDER + File.name; }

bool IsOpen(RecordFile file) {
    // Null wraps to the largest value here and fails the range check, so it counts as not open.
    const size_t index = reinterpret_cast<uintptr_t>(file) - 1;
    return index < File.handles.size() && File.handles[index];
}

}  // namespace

void SimRecordFileReset() {
    std::lock_guard<std::mutex> hold(File.lock);
    File.present = false;
    File.name.clear();
    File.content.clear();
    File.refuseOpen = false;
    File.failingAppends = 0;
    File.handles.clear();
}

void SimRecordFilePlace(const std::u16string& name, const std::string& content) {
    std::lock_guard<std::mutex> hold(File.lock);
    File.present = true;
    File.name = name;
    File.content = content;
}

std::string SimRecordFileContent() {
    std::lock_guard<std::mutex> hold(File.lock);
    return File.content;
}

void SimRecordFileRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> hold(File.lock);
    File.refuseOpen = refuse;
}

void SimRecordFileFailAppends(uint32_t count) {
    std::lock_guard<std::mutex> hold(File.lock);
    File.failingAppends = count;
}

uint32_t SimRecordFileOpenHandles() {
    std::lock_guard<std::mutex> hold(File.lock);
    uint32_t open = 0;
    for (bool handle : File.handles) open += handle ? 1 : 0;
    return open;
}

bool FindRecordFile(const char16_t* name, char16_t* path, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(File.lock);
    if (!File.present || File.name != name) return false;
    const std::u16string full = FullPath();
    // The folder's 10 characters and a 5-character name need a capacity of 16, terminator
    // included.
    if (full.size() + 1 > capacity) return false;
    full.copy(path, full.size());
    path[full.size()] = 0;
    return true;
}

RecordFile OpenRecordFile(const char16_t* path) {
    std::lock_guard<std::mutex> hold(File.lock);
    if (File.refuseOpen || !File.present || FullPath() != path) return nullptr;
    File.handles.push_back(true);
    return reinterpret_cast<RecordFile>(uintptr_t(File.handles.size()));
}

bool AppendRecordText(RecordFile file, const char* text, uint32_t length, uint32_t headerLength) {
    bool appended = false;
    {
        std::lock_guard<std::mutex> hold(File.lock);
        if (!IsOpen(file)) {
            appended = false;
        } else if (File.failingAppends > 0) {
            --File.failingAppends;
        } else {
            // The text begins with the header, which only an empty file takes: with length 50 and
            // headerLength 20 it gets 50 bytes, any other file the last 30. headerLength must not
            // exceed length, as the subtraction is unsigned.
            const uint32_t from = File.content.empty() ? 0 : headerLength;
            File.content.append(text + from, length - from);
            appended = true;
        }
    }
    // Recorded after File.lock is released, so the two locks do not nest; failures are recorded
    // too.
    SimTraceRecord(SIM_TRACE_RECORD_LINE, appended ? 1 : 0);
    return appended;
}

void CloseRecordFile(RecordFile file) {
    std::lock_guard<std::mutex> hold(File.lock);
    if (IsOpen(file)) File.handles[reinterpret_cast<uintptr_t>(file) - 1] = false;
}
