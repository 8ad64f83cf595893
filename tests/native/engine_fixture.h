// The whole engine on the simulated platform: the headless main window with its monitor, update workers
// and simulated devices on the bus, on a clock that runs faster than real time. Shared by the update and
// app suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/row_text.h"
#include "common/device_entry.h"
#include "common/messages.h"
#include "common/settings.h"
#include "link/bootloader_commands.h"
#include "link/report_exchange.h"
#include "platform/system.h"
#include "platform/window.h"
#include "program_window.h"
#include "res/resource.h"
#include "sim/platform/fields_sim.h"
#include "sim/platform/hid_sim.h"
#include "sim/platform/record_file_sim.h"
#include "sim/platform/registry_sim.h"
#include "sim/platform/station_sim.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"
#include "trace_text.h"
#include "update/result_record.h"

namespace engine {

// Virtual time runs this much faster than real time; the reply window of 2000 ms then takes 80 ms.
constexpr double CLOCK_SCALE = 25.0;
// Slack for virtual durations measured across threads: one scheduling hiccup of a few real milliseconds
// costs this many virtual ones.
constexpr uint32_t TOLERANCE_MS = 400;
// Size of the image the program carries.
constexpr uint32_t BUILT_IN_IMAGE_SIZE = 17544;

inline std::vector<uint8_t> MakeImage(uint32_t size, uint32_t seed = 0x2468ACE1) {
    std::vector<uint8_t> image(size);
    uint32_t x = seed;
    for (uint8_t& byte : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x >> 11);
    }
    return image;
}

inline std::u16string U16(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out += char16_t(uint8_t(*p));
    return out;
}

// Polls until `done` holds or `virtualMs` of the virtual clock have passed; true when it held. A clock
// held for a minute of real time by a simulated thread that never waits ends the wait too.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t virtualMs = 20000) {
    const uint32_t start = GetTicks();
    const auto realEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        if (done()) return true;
        if (GetTicks() - start > virtualMs || std::chrono::steady_clock::now() > realEnd) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// One run of equal commands in a device's transcript.
typedef std::pair<uint32_t, uint32_t> CommandRun;  // command, how many in a row

inline uint32_t CommandOf(const SimRequest& request) { return GetLe32(request.bytes.data() + COMMAND_AT); }
inline uint32_t SequenceOf(const SimRequest& request) { return GetLe32(request.bytes.data() + SEQUENCE_AT); }

inline std::vector<CommandRun> CommandRuns(const SimDevice& device) {
    std::vector<CommandRun> runs;
    for (const SimRequest& request : device.transcript) {
        const uint32_t command = CommandOf(request);
        if (!runs.empty() && runs.back().first == command)
            ++runs.back().second;
        else
            runs.push_back({command, 1});
    }
    return runs;
}

inline uint32_t EraseRequests(uint32_t size) { return size / ERASE_BLOCK_SIZE + 1; }
inline uint32_t WriteRequests(uint32_t size) { return (size + WRITE_CHUNK_SIZE - 1) / WRITE_CHUNK_SIZE; }
inline uint32_t ChecksumRequests(uint32_t size) { return (size + CHECKSUM_CHUNK_SIZE - 1) / CHECKSUM_CHUNK_SIZE; }

// What a device sees from being found to being released, in normal and in provisioning mode.
inline std::vector<CommandRun> ExpectedRuns(bool provisioning, uint32_t size) {
    std::vector<CommandRun> runs = {{CMD_GET_INFO, 1}, {CMD_GET_VERSION, 1}};
    runs.push_back({provisioning ? CMD_ERASE_SETTINGS : CMD_READ_SETTINGS, 1});
    runs.push_back({CMD_ERASE, EraseRequests(size)});
    if (provisioning) runs.push_back({CMD_WRITE_SETTINGS, 1});
    runs.push_back({CMD_WRITE, WriteRequests(size)});
    if (provisioning) runs.push_back({CMD_SETTINGS_CHECKSUM, 1});
    runs.push_back({CMD_CHECKSUM, ChecksumRequests(size)});
    runs.push_back({CMD_COMPLETE, 1});
    runs.push_back({CMD_RELEASE, 1});
    return runs;
}

// The number a device gives the `occurrence`-th (from 1) request of `command` on the path of a whole job.
inline uint32_t RequestNumber(bool provisioning, uint32_t size, uint32_t command, uint32_t occurrence = 1) {
    uint32_t number = 0;
    for (const CommandRun& run : ExpectedRuns(provisioning, size)) {
        if (run.first == command) return number + occurrence;
        number += run.second;
    }
    return 0;
}

// What happened to one device's row, in order: its listings, the statuses it showed, its removals.
inline std::vector<SimListEvent> RowEvents(const std::u16string& path, SimListChange change, uint32_t column = 0) {
    std::vector<SimListEvent> found;
    for (const SimListEvent& event : SimListLog())
        if (event.change == change && event.path == path && event.column == column) found.push_back(event);
    return found;
}

inline std::vector<SimListEvent> Listings(const std::u16string& path) { return RowEvents(path, SIM_ROW_INSERTED); }
inline std::vector<SimListEvent> Removals(const std::u16string& path) { return RowEvents(path, SIM_ROW_DELETED); }

// The text the window shows for a state, with the string table as it stands.
inline std::u16string StatusText(uint32_t state) {
    char16_t text[TEXT_UNITS];
    LoadStatusText(text, state);
    return text;
}

// Each time the device's row was given the status of `state`, in order: once per status it took.
inline std::vector<SimListEvent> StatusesShown(const std::u16string& path, uint32_t state) {
    std::vector<SimListEvent> found;
    for (const SimListEvent& event : RowEvents(path, SIM_CELL_SET, 1))
        if (event.text == StatusText(state)) found.push_back(event);
    return found;
}

inline uint32_t CountMessages(uint32_t message, bool fromUiThread) {
    uint32_t count = 0;
    for (const SimHandledMessage& handled : SimMessageLog())
        if (handled.message == message && handled.fromUiThread == fromUiThread) ++count;
    return count;
}

// The texts a device's status column took, with repeats folded.
inline std::vector<std::string> StatusTexts(const std::u16string& path) {
    std::vector<std::string> texts;
    for (const SimListEvent& event : SimListLog()) {
        if (event.change != SIM_CELL_SET || event.column != 1 || event.path != path) continue;
        const std::string text = SimUtf8(event.text);
        if (texts.empty() || texts.back() != text) texts.push_back(text);
    }
    return texts;
}

// The status a device's row showed when it was removed: its outcome, whatever a later listing shows.
inline std::string StatusAtRemoval(const std::u16string& path) {
    std::string status;
    for (const SimListEvent& event : SimListLog()) {
        if (event.path != path) continue;
        if (event.change == SIM_ROW_DELETED) return status;
        if (event.change == SIM_CELL_SET && event.column == 1) status = SimUtf8(event.text);
    }
    return "(not removed)";
}

// The requests of a device's first visit: up to the queries of its next listing.
inline std::vector<SimRequest> FirstVisit(const SimDevice& device) {
    std::vector<SimRequest> visit;
    for (const SimRequest& request : device.transcript) {
        if (!visit.empty() && CommandOf(request) == CMD_GET_INFO) break;
        visit.push_back(request);
    }
    return visit;
}

inline bool RowShows(const std::u16string& path, const std::u16string& status) {
    for (const SimRow& row : SimRows())
        if (row.cells[0] == path && row.cells[1] == status) return true;
    return false;
}

inline bool Listed(const std::u16string& path) {
    for (const SimRow& row : SimRows())
        if (row.cells[0] == path) return true;
    return false;
}

inline size_t RowCount() { return SimRows().size(); }

// Holds the UI thread in the first message it takes once armed, until let go, so that senders queue behind
// it: Arm(), then whatever sends the message to be held (another program's, or any), WaitHeld(), then LetGo().
namespace hold {

inline std::mutex Mutex;
inline std::condition_variable Changed;
inline bool Armed = false;
inline bool Held = false;
inline bool LetGoNow = false;

inline void HoldFirstMessage(uint32_t, uintptr_t, intptr_t) {
    std::unique_lock<std::mutex> lock(Mutex);
    if (!Armed) return;
    Armed = false;
    Held = true;
    Changed.notify_all();
    Changed.wait(lock, [] { return LetGoNow; });
}

inline void Arm() {
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Armed = true;
        Held = false;
        LetGoNow = false;
    }
    SimSetMessageObserver(HoldFirstMessage);
}

inline void WaitHeld() {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [] { return Held; });
}

inline void LetGo() {
    {
        std::lock_guard<std::mutex> lock(Mutex);
        LetGoNow = true;
        Changed.notify_all();
    }
    SimSetMessageObserver(nullptr);
}

}  // namespace hold

class EngineTest : public ::testing::Test {
protected:
    std::vector<uint8_t> image;

    void SetUp() override {
        SimClockConfigure(CLOCK_SCALE, 0);
        SimSetMessageHook(nullptr);
        SimSetMessageObserver(nullptr);
        SimSetListObserver(nullptr);
        SimBusReset();
        SimWindowReset();
        UseProgramWindow();
        SimRegistryClear();
        SimFieldsReset();
        SimFailThreadStarts(0);
        SimDivertThreadStarts(nullptr);
        ExtraVendorId = DEVICE_VENDOR_ID;
        ProvisioningMode = false;
        ImageFromFile = false;
        NextTxid = DEFAULT_TXID;
        TxidBlockSet = false;
        TxidBlockLast = 0;
        CompanyCode = 1;
        Use32Hops = false;
        UseImage(BUILT_IN_IMAGE_SIZE);
        // No record file: no record is kept unless a test places one and loads it.
        SimRecordFileReset();
        SimStationReset();
        LoadResultRecord();
    }

    void TearDown() override {
        EXPECT_TRUE(SimWindowStop()) << "a simulated thread did not end";
        SimSetMessageObserver(nullptr);
        SimSetListObserver(nullptr);
        SimBusReset();
        SimRecordFileReset();
        LoadResultRecord();
        Firmware = FirmwareImage{nullptr, 0};
    }

    void UseImage(uint32_t size) {
        image = MakeImage(size);
        Firmware = FirmwareImage{image.data(), size};
    }

    void Provisioning() {
        ProvisioningMode = true;
        ImageFromFile = true;
    }

    // A device that leaves the bus for its application once released, as a real one does.
    static SimDeviceConfig Leaving() {
        SimDeviceConfig config;
        config.leaveBusOnRelease = true;
        return config;
    }

    static uint32_t Attach(const SimDeviceConfig& config = SimDeviceConfig(), const SimFaults& faults = SimFaults()) {
        return SimBusAttachDevice(config, u"", -1, faults);
    }

    static bool WaitListed(const std::vector<uint32_t>& ids, uint32_t virtualMs = 10000) {
        return WaitUntil(
            [&ids] {
                for (uint32_t id : ids)
                    if (!RowShows(SimBusPath(id), u"Ready for update")) return false;
                return true;
            },
            virtualMs);
    }

    // One device with these faults through one press of Update, with the trace on: its worker's trace, once
    // the worker has closed the device; empty when the job did not get that far in `virtualMs`.
    static std::string OneJobWorkerTrace(const SimFaults& faults, uint32_t virtualMs) {
        const uint32_t id = Attach(Leaving(), faults);
        SimWindowStart();
        const bool ended = WaitListed({id}, virtualMs) && SimPressUpdate() && WaitRemoved(id, virtualMs) &&
                           WaitUntil(trace::WorkerClosed, virtualMs);
        EXPECT_TRUE(ended) << "the job did not run to its end";
        if (!ended) return "";
        const std::vector<SimTraceEvent> events = SimTrace();
        return trace::Text(events, trace::WorkerOf(events));
    }

    // Waits until the device's row has been removed after an outcome (the message handled, not only taken).
    static bool WaitRemoved(uint32_t id, uint32_t virtualMs = 30000) {
        const std::u16string path = SimBusPath(id);
        return WaitUntil([&path] { return StatusAtRemoval(path) != "(not removed)"; }, virtualMs);
    }
};

// The engine with the simulated platform's trace on for the whole test.
class TracedEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SimTraceStart();
    }
    void TearDown() override {
        EngineTest::TearDown();
        SimTraceStop();
    }
};

}  // namespace engine
