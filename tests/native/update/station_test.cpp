// A station on the line: the list follows the bus, a transmitter done and still attached is never flashed
// again, automatic start, and each transmitter's ID in its row. The whole engine on the simulated bus.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "test_names.h"
#include "update/device_monitor.h"
#include "update/update_job.h"

namespace engine {
namespace {

using StationTest = EngineTest;

const std::u16string READY = u"Ready for update";
const std::u16string DONE = u"Done - unplug it";

// When the device's row went last: the virtual time of its removal.
uint32_t RemovedAt(const std::u16string& path) { return Removals(path).back().timeMs; }

// The job of a transmitter that stays in its bootloader after its release, and its row listed again as done.
bool UpdateUntilDone(uint32_t id) {
    return SimPressUpdate() && WaitUntil([id] { return RowShows(SimBusPath(id), DONE); }, 30000);
}

// A transmitter pulled out goes from the list within a scan pause, whatever its row shows, unless its job
// runs; the window closes the handle of a row it takes away.
struct PullCase {
    const char* row;
    bool done;       // its job succeeded and it stayed: the row shows it done
    bool fullTable;  // nine more transmitters listed beside it
};

const PullCase PULL_CASES[] = {
    {"ready", false, false},
    {"done", true, false},
    {"ready in a full table", false, true},
};

class PullTest : public StationTest, public ::testing::WithParamInterface<PullCase> {};

TEST_P(PullTest, APulledTransmitterGoesWithinAScanPause) {
    const PullCase& test = GetParam();
    const uint32_t pulled = Attach();
    std::vector<uint32_t> others;
    for (int i = 0; test.fullTable && i < 9; ++i) others.push_back(Attach());
    const uint32_t waiting = test.fullTable ? Attach() : 0;  // the eleventh, listed once there is room
    const std::u16string path = SimBusPath(pulled);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({pulled}));
    ASSERT_TRUE(WaitListed(others));
    if (test.done) {
        ASSERT_TRUE(UpdateUntilDone(pulled));
    }
    const uint32_t pulledAt = GetTicks();
    SimBusDetach(pulled);
    ASSERT_TRUE(WaitUntil([&path] { return !Listed(path); }, 5000));
    EXPECT_LE(RemovedAt(path) - pulledAt, SCAN_PAUSE_MS + TOLERANCE_MS);
    // Closed once its row has gone, never before: no row holds a handle that leads nowhere.
    EXPECT_TRUE(WaitUntil([pulled] { return !SimBusIsOpen(pulled); })) << "the row's handle is closed with it";
    if (test.fullTable) {
        ASSERT_TRUE(WaitListed({waiting}));
        EXPECT_EQ(RowCount(), 10u);
    }
    EXPECT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded()) << "nothing left that may hold Close";
}

INSTANTIATE_TEST_SUITE_P(Rows, PullTest, ::testing::ValuesIn(PULL_CASES),
                         [](const ::testing::TestParamInfo<PullCase>& info) { return TestName(info.param.row); });

// Pulled out while its job runs: the job meets it as a failed request and fails as ever; its worker holds
// the row until its message is closed and the hold has passed, and nothing lists it again.
TEST_F(StationTest, ATransmitterPulledWhileItsJobRunsFailsItsJob) {
    const uint32_t id = Attach();
    const std::u16string path = SimBusPath(id);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    SimHoldBoxes(true);
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitUntil([&path] { return RowShows(path, u"Programming flash..."); }));
    SimBusDetach(id);
    ASSERT_TRUE(WaitUntil([&path] { return RowShows(path, u"Update failed."); }));
    ASSERT_TRUE(WaitUntil([] { return SimMessageBoxes().size() == 1; }));
    const uint32_t waitFrom = GetTicks();
    ASSERT_TRUE(WaitUntil([waitFrom] { return GetTicks() - waitFrom > 2 * SCAN_PAUSE_MS; }));
    EXPECT_TRUE(Listed(path)) << "the worker's row stays while its message is open";
    EXPECT_TRUE(SimPressClose());
    EXPECT_FALSE(SimDialogEnded());
    SimReleaseBoxes();
    ASSERT_TRUE(WaitUntil([&path] { return !Listed(path); }));
    EXPECT_GE(RemovedAt(path) - SimMessageBoxes()[0].closedMs, OUTCOME_HOLD_MS);
    WaitForRunningJobs();
    EXPECT_EQ(SimBusOpenHandles(), 0u);
    EXPECT_EQ(Listings(path).size(), 1u);
}

// A transmitter whose job succeeded is found again after its hold: done when it has not left the bus since,
// ready when it has (pulled out during the hold, plugged in again after a scan); a failed one is ready for
// its retry as ever.
struct FoundAgainCase {
    const char* name;
    bool fails;
    bool gap;
    const char16_t* listedAs;
    uint32_t jobsAfterUpdate;  // jobs the transmitter has had once Update is pressed again
};

const FoundAgainCase FOUND_AGAIN_CASES[] = {
    {"success, never left", false, false, u"Done - unplug it", 1},
    {"success, left and came back", false, true, u"Ready for update", 2},
    {"failure, never left", true, false, u"Ready for update", 2},
};

class FoundAgainTest : public StationTest, public ::testing::WithParamInterface<FoundAgainCase> {};

TEST_P(FoundAgainTest, ASuccessFoundAgainIsDoneUntilItLeaves) {
    const FoundAgainCase& test = GetParam();
    SimFaults faults;
    if (test.fails) faults.wrongChecksumCommand = CMD_CHECKSUM;
    const uint32_t first = Attach(SimDeviceConfig(), faults);
    uint32_t id = first;
    const std::u16string path = SimBusPath(id);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    const uint32_t outcome = test.fails ? JOB_FAILED : JOB_SUCCEEDED;
    ASSERT_TRUE(WaitUntil([&path, outcome] { return !StatusesShown(path, outcome).empty(); }, 30000));
    if (test.gap) {
        SimBusDetach(id);
        // A scan finds it gone before it is back: a transmitter like any other.
        const uint32_t pulledAt = GetTicks();
        ASSERT_TRUE(WaitUntil([pulledAt] { return GetTicks() - pulledAt > SCAN_PAUSE_MS + TOLERANCE_MS; }));
        id = SimBusAttachDevice(SimDeviceConfig(), path);
    }
    ASSERT_TRUE(WaitUntil([&path] { return Listings(path).size() == 2; }, 30000));
    ASSERT_TRUE(WaitUntil([&path, &test] { return RowShows(path, test.listedAs); }));

    const uint32_t workers = SimThreadsStarted();
    ASSERT_TRUE(SimPressUpdate());
    const uint32_t started = SimThreadsStarted() - workers;
    EXPECT_EQ(started, test.listedAs == READY ? 1u : 0u);
    WaitForRunningJobs();
    // Jobs counted by their first request, over every device plugged in under the path.
    uint32_t jobs = SimBusDeviceSnapshot(first).commandCounts[CMD_READ_SETTINGS];
    if (test.gap) jobs += SimBusDeviceSnapshot(id).commandCounts[CMD_READ_SETTINGS];
    EXPECT_EQ(jobs, test.jobsAfterUpdate);
}

INSTANTIATE_TEST_SUITE_P(Cases, FoundAgainTest, ::testing::ValuesIn(FOUND_AGAIN_CASES),
                         [](const ::testing::TestParamInfo<FoundAgainCase>& info) { return TestName(info.param.name); });

// Provisioning with automatic start, transmitters plugged in one after another: each starts once listed,
// each row shows the ID that its transmitter received, each ends done with that ID, and the ID field has
// moved on to the next one.
TEST_F(StationTest, AutomaticStartGivesEachTransmitterPluggedInItsIdInItsRow) {
    Provisioning();
    NextTxid = 3000;
    SimWindowStart();
    ASSERT_TRUE(SimClickAutoStart());
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(Attach());
        const std::u16string path = SimBusPath(ids.back());
        ASSERT_TRUE(WaitUntil([&path] { return RowShows(path, u"Erasing flash...") || RowShows(path, DONE); }));
    }
    for (uint32_t id : ids) ASSERT_TRUE(WaitUntil([id] { return RowShows(SimBusPath(id), DONE); }, 30000));
    std::vector<uint32_t> given;
    for (uint32_t id : ids) {
        const SimDevice device = SimBusDeviceSnapshot(id);
        EXPECT_EQ(device.commandCounts[CMD_ERASE_SETTINGS], 1u) << "one job";
        const uint32_t txid = GetLe32(device.settings.data());
        given.push_back(txid);
        const std::string shown = std::to_string(txid);
        // The status is the first cell the listing's handler fills, so the ID may follow it a moment later.
        const std::string path = SimUtf8(SimBusPath(id));
        EXPECT_TRUE(WaitUntil([&path, &shown] {
            for (const auto& row : SimRowsUtf8())
                if (row[0] == path) return row[5] == shown;
            return false;
        })) << "the done row shows its ID " << shown;
        bool shownWhileRunning = false;
        for (const SimListEvent& event : RowEvents(SimBusPath(id), SIM_CELL_SET, 5))
            shownWhileRunning = shownWhileRunning || SimUtf8(event.text) == shown;
        EXPECT_TRUE(shownWhileRunning);
    }
    EXPECT_EQ(given, (std::vector<uint32_t>{3000, 3001, 3002}));
    EXPECT_EQ(SimFieldText(IDC_TXID), u"3003");
    EXPECT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded()) << "done rows hold nothing";
}

}  // namespace
}  // namespace engine
