// The simulated platform's trace as text, one word per event, so that a test can state the exact order of
// requests, pauses and messages of one thread as a literal.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"

namespace trace {

inline std::string CommandWord(uint32_t command) {
    switch (command) {
    case 1: return "get-info";
    case 3: return "erase";
    case 5: return "write";
    case 6: return "checksum";
    case 7: return "release";
    case 8: return "write-settings";
    case 9: return "get-version";
    case 10: return "settings-checksum";
    case 11: return "erase-settings";
    case 12: return "read-settings";
    case 13: return "complete";
    }
    return "command" + std::to_string(command);
}

// Only the statuses a row shows once: the first one of a job (0 %) and the outcomes. Percentages are judged
// elsewhere.
inline std::string StatusWord(const std::u16string& status) {
    if (status == u"Update in progress...") return "started";
    if (status == u"Update was successful.") return "succeeded";
    if (status == u"Update failed.") return "failed";
    return "";
}

inline std::string EventWord(const SimTraceEvent& event, bool withReads) {
    switch (event.kind) {
    case SIM_TRACE_PAUSE: return "pause" + std::to_string(event.value);
    case SIM_TRACE_WRITE: return CommandWord(event.value);
    case SIM_TRACE_READ: return withReads ? "read" + std::to_string(event.value) : "";
    case SIM_TRACE_CLOSE: return "close";
    case SIM_TRACE_STORE_TXID: return "store" + std::to_string(event.value);
    case SIM_TRACE_BOX: return event.value == SIM_BOX_WARNING ? "warning" : "failure";
    case SIM_TRACE_RECORD_LINE: return event.value ? "line" : "line-refused";
    case SIM_TRACE_STATUS: return StatusWord(event.text);
    case SIM_TRACE_MESSAGE:
        switch (event.value) {
        case UM_ADD_DEVICE: return "add";
        case UM_SET_STATUS: return "";  // what the status was, the row shows
        case UM_GET_DEVICE: return "get-device";
        case UM_REMOVE_DEVICE: return "remove";
        case UM_DEVICE_LEFT: return "left";
        case UM_SET_TXID: return "txid";
        case WINDOW_CLOSE_REQUESTED: return "close-window";
        }
        return "message" + std::to_string(event.value);
    }
    return "?";
}

// The first thread that asked for `kind` with `value`; a default id when none did.
inline std::thread::id ThreadOf(const std::vector<SimTraceEvent>& events, SimTraceKind kind, uint32_t value) {
    for (const SimTraceEvent& event : events)
        if (event.kind == kind && event.value == value) return event.thread;
    return std::thread::id();
}

// The words of one thread's events, separated by spaces, with the statuses the rows took (on the UI thread)
// in their places among them; reads are left out unless asked for.
inline std::string Text(const std::vector<SimTraceEvent>& events, std::thread::id thread, bool withReads = false) {
    std::string text;
    for (const SimTraceEvent& event : events) {
        if (event.thread != thread && event.kind != SIM_TRACE_STATUS) continue;
        const std::string word = EventWord(event, withReads);
        if (word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// The first update worker, the thread that asked for its entry; a default id when none has yet.
inline std::thread::id WorkerOf(const std::vector<SimTraceEvent>& events) {
    return ThreadOf(events, SIM_TRACE_MESSAGE, UM_GET_DEVICE);
}

// The first worker has closed its device, its last act; a device left in its bootloader is opened again by
// the monitor at once.
inline bool WorkerClosed() {
    const std::vector<SimTraceEvent> events = SimTrace();
    const std::thread::id worker = WorkerOf(events);
    for (const SimTraceEvent& event : events)
        if (event.thread == worker && event.kind == SIM_TRACE_CLOSE) return true;
    return false;
}

inline std::string Repeat(const std::string& words, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? " " : "") + words;
    return text;
}

}  // namespace trace
