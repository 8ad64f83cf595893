// Device faults at every step of a job where they can strike, and what the operator sees of them.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "test_names.h"
#include "update/update_job.h"

namespace engine {
namespace {

constexpr uint32_t SIZE = BUILT_IN_IMAGE_SIZE;

enum Fault { SILENT, UNPLUGGED, SHORT_REPORT, WRONG_CHECKSUM, STALLED };

struct FaultCase {
    const char* name;
    bool provisioning;
    Fault fault;
    uint32_t command;     // the command the fault strikes
    uint32_t occurrence;  // which request of that command, from 1
};

const FaultCase FAULT_CASES[] = {
    {"silent on the settings read", false, SILENT, CMD_READ_SETTINGS, 1},
    {"silent on the first erase", false, SILENT, CMD_ERASE, 1},
    {"silent on the last erase", false, SILENT, CMD_ERASE, EraseRequests(SIZE)},
    {"silent on the image checksum", false, SILENT, CMD_CHECKSUM, 1},
    {"silent on the confirmation", false, SILENT, CMD_COMPLETE, 1},
    {"silent on the settings erase", true, SILENT, CMD_ERASE_SETTINGS, 1},
    {"silent on the settings checksum", true, SILENT, CMD_SETTINGS_CHECKSUM, 1},
    {"unplugged at the settings read", false, UNPLUGGED, CMD_READ_SETTINGS, 1},
    {"unplugged while erasing", false, UNPLUGGED, CMD_ERASE, 4},
    {"unplugged while programming", false, UNPLUGGED, CMD_WRITE, 30},
    {"unplugged at the image checksum", false, UNPLUGGED, CMD_CHECKSUM, 1},
    {"unplugged at the confirmation", false, UNPLUGGED, CMD_COMPLETE, 1},
    {"unplugged at the settings erase", true, UNPLUGGED, CMD_ERASE_SETTINGS, 1},
    {"unplugged at the settings write", true, UNPLUGGED, CMD_WRITE_SETTINGS, 1},
    {"unplugged at the settings checksum", true, UNPLUGGED, CMD_SETTINGS_CHECKSUM, 1},
    {"short reply to the settings read", false, SHORT_REPORT, CMD_READ_SETTINGS, 1},
    {"short reply to an erase", false, SHORT_REPORT, CMD_ERASE, 1},
    {"short reply to the image checksum", false, SHORT_REPORT, CMD_CHECKSUM, 1},
    {"short reply to the confirmation", false, SHORT_REPORT, CMD_COMPLETE, 1},
    {"short reply to the settings erase", true, SHORT_REPORT, CMD_ERASE_SETTINGS, 1},
    {"short reply to the settings checksum", true, SHORT_REPORT, CMD_SETTINGS_CHECKSUM, 1},
    {"wrong image checksum", false, WRONG_CHECKSUM, CMD_CHECKSUM, 1},
    {"wrong image checksum after the settings", true, WRONG_CHECKSUM, CMD_CHECKSUM, 1},
    {"stalled at the settings read", false, STALLED, CMD_READ_SETTINGS, 1},
    {"stalled while programming", false, STALLED, CMD_WRITE, 30},
    {"stalled at the settings write", true, STALLED, CMD_WRITE_SETTINGS, 1},
    {"stalled at the confirmation", false, STALLED, CMD_COMPLETE, 1},
};

SimFaults FaultsFor(const FaultCase& test) {
    SimFaults faults;
    switch (test.fault) {
    case SILENT:
        faults.silentCommand = test.command;
        faults.silentFrom = test.occurrence;
        break;
    case UNPLUGGED:
        faults.unplugAtRequest = RequestNumber(test.provisioning, SIZE, test.command, test.occurrence);
        break;
    case SHORT_REPORT: faults.shortReplyCommand = test.command; break;
    case WRONG_CHECKSUM: faults.wrongChecksumCommand = test.command; break;
    case STALLED: faults.stallAtRequest = RequestNumber(test.provisioning, SIZE, test.command, test.occurrence); break;
    }
    return faults;
}

using JobFaultTest = EngineTest;

class JobFaultCaseTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(JobFaultCaseTest, EveryFaultFailsTheJobShowsTheMessageAndFreesTheDevice) {
    const FaultCase& test = GetParam();
    if (test.provisioning) Provisioning();
    const uint32_t id = Attach(SimDeviceConfig(), FaultsFor(test));
    const std::u16string path = SimBusPath(id);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));

    // The device saw the job up to the faulty request and nothing after it; never a release.
    const SimDevice device = SimBusDeviceSnapshot(id);
    const std::vector<SimRequest> visit = FirstVisit(device);
    const uint32_t faulty = RequestNumber(test.provisioning, SIZE, test.command, test.occurrence);
    ASSERT_NE(faulty, 0u);
    if (test.fault == UNPLUGGED || test.fault == STALLED) {
        EXPECT_EQ(device.requestsReceived, faulty - 1) << "the write of the faulty request failed";
    } else {
        ASSERT_EQ(visit.size(), faulty);
        EXPECT_EQ(CommandOf(visit.back()), test.command);
    }
    EXPECT_EQ(device.commandCounts[CMD_RELEASE], 0u);
    EXPECT_FALSE(device.released);

    // The row goes to failed, with no progress left.
    const auto failed = StatusesShown(path, JOB_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(StatusAtRemoval(path), "Update failed.");
    EXPECT_TRUE(StatusesShown(path, JOB_SUCCEEDED).empty());

    // No exchange waits beyond the reply window.
    const uint32_t lastRequestAt = visit.back().timeMs;
    EXPECT_LE(failed[0].timeMs - lastRequestAt, REPLY_WINDOW_MS + TOLERANCE_MS);

    // The worker's failure message, then the hold counted from its closing, then the removal.
    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, SIM_BOX_FAILURE);
    EXPECT_EQ(boxes[0].text, u"Update failed.");
    EXPECT_EQ(boxes[0].caption, u"Message");
    EXPECT_FALSE(boxes[0].onUiThread);
    EXPECT_GE(boxes[0].shownMs, failed[0].timeMs);
    EXPECT_FALSE(boxes[0].open);
    const auto removed = Removals(path);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_GE(removed[0].timeMs - boxes[0].closedMs, OUTCOME_HOLD_MS);
    EXPECT_LE(removed[0].timeMs - boxes[0].closedMs, OUTCOME_HOLD_MS + TOLERANCE_MS);

    // Closed by the worker: a device still on the bus is found and listed again.
    if (test.fault == UNPLUGGED) {
        EXPECT_TRUE(WaitUntil([id] { return !SimBusIsOpen(id); }, 1000));
        EXPECT_EQ(SimBusOpenHandles(), 0u);
    } else if (test.fault == STALLED) {
        // Still attached but taking nothing: the monitor asks it again and again and never lists it.
        const uint32_t opened = SimBusOpenAttempts(id);
        EXPECT_TRUE(WaitUntil([id, opened] { return SimBusOpenAttempts(id) >= opened + 2; }));
        EXPECT_EQ(Listings(path).size(), 1u);
    } else {
        EXPECT_TRUE(WaitUntil([&path] { return Listings(path).size() == 2; }, 3000));
        EXPECT_TRUE(WaitListed({id}));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, JobFaultCaseTest, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return TestName(info.param.name); });

// The failure message stays as long as the operator leaves it; the row keeps the failure all that time.
TEST_F(JobFaultTest, RowKeepsTheFailureWhileTheMessageIsOpen) {
    SimFaults faults;
    faults.shortReplyCommand = CMD_READ_SETTINGS;
    const uint32_t id = Attach(SimDeviceConfig(), faults);
    const std::u16string path = SimBusPath(id);
    SimHoldBoxes(true);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitUntil([] { return SimMessageBoxes().size() == 1; }));

    const uint32_t shownAt = GetTicks();
    ASSERT_TRUE(WaitUntil([shownAt] { return GetTicks() - shownAt > 3 * OUTCOME_HOLD_MS; }));
    EXPECT_TRUE(RowShows(path, u"Update failed."));
    EXPECT_TRUE(Removals(path).empty());
    // Busy: the window may not close while the failure is shown.
    ASSERT_TRUE(SimPressClose());
    EXPECT_FALSE(SimDialogEnded());

    SimReleaseBoxes();
    ASSERT_TRUE(WaitRemoved(id));
    const SimMessageBox box = SimMessageBoxes()[0];
    EXPECT_GE(Removals(path)[0].timeMs - box.closedMs, OUTCOME_HOLD_MS);
}

// Without both strings of the failure message no box is shown, and the hold starts at once.
class MissingStringTest : public EngineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MissingStringTest, MissingFailureStringShowsNoMessage) {
    const uint32_t missing = GetParam();
    SimRemoveString(missing);
    SimFaults faults;
    faults.silentCommand = CMD_READ_SETTINGS;
    const uint32_t id = Attach(SimDeviceConfig(), faults);
    const std::u16string path = SimBusPath(id);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));

    EXPECT_TRUE(SimMessageBoxes().empty());
    const auto failed = StatusesShown(path, JOB_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    // The status text is the same string: without it the failed row's status is empty.
    EXPECT_EQ(StatusAtRemoval(path), missing == IDS_FAILED ? "" : "Update failed.");
    const uint32_t held = Removals(path)[0].timeMs - failed[0].timeMs;
    EXPECT_GE(held, OUTCOME_HOLD_MS);
    EXPECT_LE(held, OUTCOME_HOLD_MS + TOLERANCE_MS);
}

INSTANTIATE_TEST_SUITE_P(FailureStrings, MissingStringTest, ::testing::Values(uint32_t(IDS_FAILED), uint32_t(IDS_MESSAGE_CAPTION)),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return std::string(info.param == IDS_FAILED ? "text_missing" : "caption_missing"); });

}  // namespace
}  // namespace engine
