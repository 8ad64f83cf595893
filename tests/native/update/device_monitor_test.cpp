// The monitor with the headless window: listing, the full table, the two limits and their warnings.
#include <gtest/gtest.h>

#include "common/device_table.h"
#include "engine_fixture.h"
#include "test_names.h"
#include "update/device_monitor.h"
#include "update/engine_channel.h"
#include "update/update_job.h"

namespace engine {
namespace {

const std::u16string WARNING_CAPTION = u"Warning\uFF01";
const std::u16string HARDWARE_WARNING = u"Warning: Hardware not compatible\uFF01";
const std::u16string DOWNGRADE_WARNING = u"Warning:  Can not downgrade to an earlier version\uFF01";

using DeviceMonitorTest = EngineTest;

uint32_t MostRowsEver() {
    uint32_t rows = 0;
    uint32_t most = 0;
    for (const SimListEvent& event : SimListLog()) {
        if (event.change == SIM_ROW_INSERTED) most = std::max(most, ++rows);
        if (event.change == SIM_ROW_DELETED) --rows;
    }
    return most;
}

TEST_F(DeviceMonitorTest, TenAreListedAndTheEleventhWaitsForRoom) {
    std::vector<uint32_t> first;
    for (int i = 0; i < 10; ++i) first.push_back(Attach(Leaving()));
    const uint32_t eleventh = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed(first));

    // While the table is full the monitor does not even look.
    const uint32_t fullAt = GetTicks();
    ASSERT_TRUE(WaitUntil([fullAt] { return GetTicks() - fullAt > 3 * SCAN_PAUSE_MS; }));
    EXPECT_EQ(RowCount(), 10u);
    EXPECT_FALSE(Listed(SimBusPath(eleventh)));
    EXPECT_EQ(SimBusOpenAttempts(eleventh), 0u);

    // Updated devices leave; the first row to go makes room within one pause of the full-table test.
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitListed({eleventh}, 30000));
    uint32_t firstRemoval = UINT32_MAX;
    for (const SimListEvent& event : SimListLog())
        if (event.change == SIM_ROW_DELETED) firstRemoval = std::min(firstRemoval, event.timeMs);
    const auto added = Listings(SimBusPath(eleventh));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GE(added[0].timeMs, firstRemoval);
    EXPECT_LE(added[0].timeMs - firstRemoval, SCAN_PAUSE_MS + TOLERANCE_MS);
    for (uint32_t id : first) ASSERT_TRUE(WaitRemoved(id));
    EXPECT_EQ(MostRowsEver(), 10u);
}

// Between empty scans the monitor pauses; devices found together are listed without one.
TEST_F(DeviceMonitorTest, EmptyScansArePacedByThePause) {
    const uint32_t keyboard = SimBusAttachRefusing();  // every scan tries it once
    SimWindowStart();
    ASSERT_TRUE(WaitUntil([keyboard] { return SimBusOpenAttempts(keyboard) >= 1; }));
    const uint32_t before = SimBusOpenAttempts(keyboard);
    const uint32_t start = GetTicks();
    ASSERT_TRUE(WaitUntil([start] { return GetTicks() - start >= 10 * SCAN_PAUSE_MS; }));
    const uint32_t scans = SimBusOpenAttempts(keyboard) - before;
    EXPECT_GE(scans, 8u);
    EXPECT_LE(scans, 11u);
}

struct LimitCase {
    const char* name;
    uint32_t hardwareB;
    uint32_t versionA;
    uint32_t versionB;
    const std::u16string* warning;  // null: listed
    const char* firmwareText;       // of a listed device
};

const LimitCase LIMIT_CASES[] = {
    {"hardware at the limit", 0x30000, 13, 0x00020005, nullptr, "2.5.0"},
    {"hardware above the limit", 0x30001, 13, 0x00020005, &HARDWARE_WARNING, nullptr},
    {"version code at the limit", 0x10002, 13, 0x00020005, nullptr, "2.5.0"},
    {"version code above the limit", 0x10002, 14, 0x00020005, &DOWNGRADE_WARNING, nullptr},
    {"only the low half is the version code", 0x10002, 0xFFFF000D, 0x00020005, nullptr, "2.5.65535"},
    {"version word A all ones, B zero", 0x10002, 0xFFFFFFFF, 0, &DOWNGRADE_WARNING, nullptr},
    {"both version words all ones count as 0", 0x10002, 0xFFFFFFFF, 0xFFFFFFFF, nullptr, "0.0.0"},
    {"the hardware test comes first", 0x30001, 14, 0x00020005, &HARDWARE_WARNING, nullptr},
    // Negative if read as signed; far above the limit as the device means it.
    {"hardware word B with the top bit set", 0x80000000, 13, 0x00020005, &HARDWARE_WARNING, nullptr},
    {"hardware word B all ones", 0xFFFFFFFF, 13, 0x00020005, &HARDWARE_WARNING, nullptr},
    // Only version word A carries the version code.
    {"version word B with a low half of 0xFFFF", 0x10002, 13, 0x0000FFFF, nullptr, "0.65535.0"},
    {"version word B all ones, A a valid code", 0x10002, 13, 0xFFFFFFFF, nullptr, "65535.65535.0"},
};

class LimitTest : public DeviceMonitorTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, LimitsDecideBetweenListingAndWarning) {
    const LimitCase& test = GetParam();
    SimDeviceConfig config;
    config.hardwareB = test.hardwareB;
    config.versionA = test.versionA;
    config.versionB = test.versionB;
    const uint32_t id = Attach(config);
    const std::u16string path = SimBusPath(id);
    SimWindowStart();

    if (!test.warning) {
        ASSERT_TRUE(WaitListed({id}));
        const auto rows = SimRowsUtf8();
        EXPECT_EQ(rows[0][2], test.firmwareText);
        EXPECT_TRUE(SimMessageBoxes().empty());
        EXPECT_FALSE(SimDialogEnded());
        return;
    }

    // Warned on the monitor's thread, then the close request: nothing is busy, so the window closes.
    ASSERT_TRUE(WaitUntil([] { return SimDialogEnded(); }));
    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, SIM_BOX_WARNING);
    EXPECT_EQ(boxes[0].text, *test.warning);
    EXPECT_EQ(boxes[0].caption, WARNING_CAPTION);
    EXPECT_FALSE(boxes[0].onUiThread);
    EXPECT_EQ(CountMessages(WINDOW_CLOSE_REQUESTED, false), 1u);
    for (const SimHandledMessage& handled : SimMessageLog()) {
        if (handled.message != WINDOW_CLOSE_REQUESTED) continue;
        EXPECT_GE(handled.timeMs, boxes[0].closedMs);
    }
    EXPECT_TRUE(Listings(path).empty());
    EXPECT_TRUE(SimBusIsOpen(id)) << "a refused device stays held";
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitTest, ::testing::ValuesIn(LIMIT_CASES),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return TestName(info.param.name); });

// A warning while another device is being updated: the close is refused, the refused device is not warned
// about again, and the window closes once the update is over.
TEST_F(DeviceMonitorTest, WarningWhileBusyLeavesTheWindowOpen) {
    const uint32_t updated = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({updated}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitUntil([updated] { return RowShows(SimBusPath(updated), u"Programming flash..."); }));

    SimDeviceConfig incompatible;
    incompatible.hardwareB = 0x30001;
    const uint32_t refused = Attach(incompatible);
    ASSERT_TRUE(WaitUntil([] { return CountMessages(WINDOW_CLOSE_REQUESTED, false) == 1; }));
    EXPECT_FALSE(SimDialogEnded());
    EXPECT_TRUE(Listed(SimBusPath(updated)));

    ASSERT_TRUE(WaitRemoved(updated));
    const uint32_t afterRemoval = GetTicks();
    ASSERT_TRUE(WaitUntil([afterRemoval] { return GetTicks() - afterRemoval > 4 * SCAN_PAUSE_MS; }));
    EXPECT_EQ(SimMessageBoxes().size(), 1u) << "warned once";
    EXPECT_EQ(CountMessages(WINDOW_CLOSE_REQUESTED, false), 1u);
    EXPECT_TRUE(SimBusIsOpen(refused));
    EXPECT_FALSE(SimDialogEnded());

    ASSERT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded());
}

TEST_F(DeviceMonitorTest, DeviceSilentOnVersionIsListedAfterTheReplyWindow) {
    SimFaults faults;
    faults.silentCommand = CMD_GET_VERSION;
    const uint32_t id = Attach(SimDeviceConfig(), faults);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));

    const SimDevice device = SimBusDeviceSnapshot(id);
    ASSERT_GE(device.transcript.size(), 1u);
    const uint32_t foundAt = device.transcript[0].timeMs;
    const auto added = Listings(SimBusPath(id));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GE(added[0].timeMs - foundAt, REPLY_WINDOW_MS);
    EXPECT_LE(added[0].timeMs - foundAt, REPLY_WINDOW_MS + TOLERANCE_MS);
    EXPECT_EQ(SimRowsUtf8()[0][2], "0.0.0");
    EXPECT_EQ(SimRowsUtf8()[0][3], "1.2.3.4");
}

TEST_F(DeviceMonitorTest, DeviceSilentOnInfoIsClosedAndAskedAgainAtOnce) {
    SimFaults faults;
    faults.silentCommand = CMD_GET_INFO;
    const uint32_t id = Attach(SimDeviceConfig(), faults);
    SimWindowStart();
    ASSERT_TRUE(WaitUntil([id] { return SimBusDeviceSnapshot(id).transcript.size() >= 4; }));

    const SimDevice device = SimBusDeviceSnapshot(id);
    for (size_t i = 0; i < device.transcript.size(); ++i) {
        EXPECT_EQ(CommandOf(device.transcript[i]), CMD_GET_INFO);
        EXPECT_EQ(SequenceOf(device.transcript[i]), 1u) << "each attempt is a fresh open";
        if (i == 0) continue;
        const uint32_t gap = device.transcript[i].timeMs - device.transcript[i - 1].timeMs;
        EXPECT_GE(gap, REPLY_WINDOW_MS);
        EXPECT_LT(gap, REPLY_WINDOW_MS + SCAN_PAUSE_MS) << "no scan pause after a failed query";
    }
    EXPECT_EQ(RowCount(), 0u);
}

struct BrokenFirstCase {
    const char* name;
    SimFaults faults;
};

SimFaults ShortInfoReply() {
    SimFaults faults;
    faults.shortReplyCommand = CMD_GET_INFO;
    return faults;
}

SimFaults SilentOnInfo() {
    SimFaults faults;
    faults.silentCommand = CMD_GET_INFO;
    return faults;
}

SimFaults StalledFromTheStart() {
    SimFaults faults;
    faults.stallAtRequest = 1;
    return faults;
}

// How often the device is opened in the next ten scan pauses, and how long they took on the clock.
uint32_t OpensOverTenPauses(uint32_t id, uint32_t* passedMs) {
    const uint32_t opened = SimBusOpenAttempts(id);
    const uint32_t start = GetTicks();
    EXPECT_TRUE(WaitUntil([start] { return GetTicks() - start >= 10 * SCAN_PAUSE_MS; }));
    const uint32_t reopened = SimBusOpenAttempts(id) - opened;
    *passedMs = GetTicks() - start;
    return reopened;
}

const BrokenFirstCase BROKEN_FIRST_CASES[] = {
    {"short reply to the info query", ShortInfoReply()},
    {"silent on the info query", SilentOnInfo()},
    {"a write that never completes", StalledFromTheStart()},
};

// A device whose info query fails, first in enumeration order, is asked again and again, but the devices
// behind it are listed all the same, and it is not opened more often than once per scan pause.
TEST_F(DeviceMonitorTest, BrokenDeviceFirstInOrderNeitherStarvesOthersNorSpins) {
    for (const BrokenFirstCase& test : BROKEN_FIRST_CASES) {
        SCOPED_TRACE(test.name);
        SetUp();
        const uint32_t broken = Attach(SimDeviceConfig(), test.faults);
        const uint32_t second = Attach();
        const uint32_t third = Attach();
        SimWindowStart();
        ASSERT_TRUE(WaitListed({second, third}));

        uint32_t passed = 0;
        const uint32_t reopened = OpensOverTenPauses(broken, &passed);
        EXPECT_GE(reopened, 1u) << "still asked again";
        EXPECT_LE(reopened, passed / SCAN_PAUSE_MS + 1);
        EXPECT_EQ(RowCount(), 2u);
        EXPECT_TRUE(Listings(SimBusPath(broken)).empty());
        TearDown();
    }
}

// Alone on the bus, a device failing at once is asked again once per scan pause, and no more often.
TEST_F(DeviceMonitorTest, LoneDeviceFailingAtOnceIsAskedOncePerPause) {
    const uint32_t broken = Attach(SimDeviceConfig(), ShortInfoReply());
    SimWindowStart();
    ASSERT_TRUE(WaitUntil([broken] { return SimBusOpenAttempts(broken) >= 1; }));
    uint32_t passed = 0;
    const uint32_t reopened = OpensOverTenPauses(broken, &passed);
    EXPECT_GE(reopened, 2u);
    EXPECT_LE(reopened, passed / SCAN_PAUSE_MS + 1);
}

// The entry handed over, as its worker gets it back: the device's handle, its numbering after the two
// queries, path, words, ready.
TEST_F(DeviceMonitorTest, HandsOverTheWholeEntry) {
    const uint32_t id = Attach();
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    EXPECT_EQ(Listings(SimBusPath(id)).size(), 1u);
    const DeviceHandle handle = Devices.entries[0].link.handle;
    DeviceEntry entry = DeviceEntry();
    ASSERT_TRUE(CopyListedEntry(handle, &entry));
    const SimDeviceConfig config;
    EXPECT_NE(entry.link.handle, nullptr);
    EXPECT_EQ(entry.link.handle, handle);
    EXPECT_EQ(entry.link.sequence, 2u);
    EXPECT_EQ(std::u16string(entry.path), SimBusPath(id));
    EXPECT_EQ(entry.hardwareA, config.hardwareA);
    EXPECT_EQ(entry.hardwareB, config.hardwareB);
    EXPECT_EQ(entry.versionA, config.versionA);
    EXPECT_EQ(entry.versionB, config.versionB);
    EXPECT_EQ(entry.state, JOB_READY);
}

}  // namespace
}  // namespace engine
