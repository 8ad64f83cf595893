// The device table behind the main window's list: the engine's records, Update and the close rule.
#include <gtest/gtest.h>

#include <cstring>

#include "app/device_rows.h"
#include "engine_fixture.h"
#include "test_names.h"
#include "trace_text.h"
#include "update/engine_channel.h"
#include "update/update_job.h"

namespace engine {
namespace {

// ---- the table through the engine's records --------------------------------------------------------------

DeviceHandle FakeHandle(uintptr_t n) { return reinterpret_cast<DeviceHandle>(0x7000 + 16 * n); }

DeviceEntry FakeEntry(uintptr_t n) {
    DeviceEntry entry = DeviceEntry();
    entry.link = DeviceLink{FakeHandle(n), 2};
    const std::u16string path = U16(("\\\\?\\hid#fake#" + std::to_string(n)).c_str());
    std::memcpy(entry.path, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    entry.hardwareA = 0x00030004;
    entry.hardwareB = 0x00010002;
    entry.versionA = 0x0007000D;
    entry.versionB = 0x00020005;
    entry.state = JOB_FAILED;  // whatever the sender held, the table starts it ready
    return entry;
}

// As the monitor lists a device.
void Add(uintptr_t n) { EXPECT_TRUE(SendListing(FakeEntry(n))); }

// As the device's worker reports and lets its row go.
void SetStatus(uintptr_t n, uint32_t percent, uint32_t state) {
    EXPECT_TRUE(SendStatus(FakeHandle(n), StatusWord(percent, state)));
}

void Remove(uintptr_t n) { EXPECT_TRUE(SendRemoval(FakeHandle(n))); }

// As the monitor lists a device whose job succeeded and that has not left the bus since.
void AddDone(uintptr_t n, uint32_t txid) { EXPECT_TRUE(SendListing(FakeEntry(n), AttachedListing{true, true, txid})); }

// As the monitor reports a listed device no longer on the bus.
void Depart(uintptr_t n) { EXPECT_TRUE(SendDeparture(FakeEntry(n).path)); }

// As a worker reports the ID its job was given.
void GiveTxid(uintptr_t n, uint32_t txid) { EXPECT_TRUE(SendTxid(FakeHandle(n), txid)); }

// As a worker copies its entry.
bool Get(uintptr_t n, DeviceEntry* copy) {
    std::memset(copy, 0xAB, sizeof *copy);
    CopyListedEntry(FakeHandle(n), copy);
    return copy->link.handle == FakeHandle(n);
}

// A worker that ends at once: the test sends what the worker would.
uint32_t StandInWorker(void*) { return 0; }

// Presses Update with the test standing in for every worker it starts.
void StartJobs() {
    SimDivertThreadStarts(StandInWorker);
    ASSERT_TRUE(SimPressUpdate());
}

std::vector<std::string> PathColumn() {
    std::vector<std::string> paths;
    for (const auto& row : SimRowsUtf8()) paths.push_back(row[0]);
    return paths;
}

std::string FakePath(uintptr_t n) { return "\\\\?\\hid#fake#" + std::to_string(n); }

using DeviceRowsTest = EngineTest;

TEST_F(DeviceRowsTest, AddedDeviceIsTheLastRowAndStartsReady) {
    SimWindowStart();
    Add(1);
    Add(2);
    const auto rows = SimRowsUtf8();
    ASSERT_EQ(rows.size(), 2u);
    const std::array<std::string, SIM_COLUMNS> expected = {FakePath(2), "Ready for update", "2.5.7", "1.2.3.4", ""};
    EXPECT_EQ(rows[1], expected);
    DeviceEntry copy;
    ASSERT_TRUE(Get(2, &copy));
    const DeviceEntry sent = FakeEntry(2);
    // The whole entry is kept, with the state ready whatever the sender held.
    EXPECT_EQ(copy.link.handle, sent.link.handle);
    EXPECT_EQ(copy.link.sequence, sent.link.sequence);
    EXPECT_EQ(std::memcmp(copy.path, sent.path, sizeof copy.path), 0);
    EXPECT_EQ(copy.hardwareA, sent.hardwareA);
    EXPECT_EQ(copy.hardwareB, sent.hardwareB);
    EXPECT_EQ(copy.versionA, sent.versionA);
    EXPECT_EQ(copy.versionB, sent.versionB);
    EXPECT_EQ(copy.state, JOB_READY);
}

struct StatusCase {
    uint32_t state;
    uint32_t percent;
    const char* status;
    const char* progress;
};

const StatusCase STATUS_CASES[] = {
    {JOB_STARTED, 0, "Update in progress...", "0%"},
    {JOB_ERASING, 16, "Erasing flash...", "16%"},
    {JOB_PROGRAMMING, 100, "Programming flash...", "100%"},
    {JOB_VERIFYING, 57, "Verifying flash...", "57%"},
    {JOB_SUCCEEDED, 33, "Update was successful.", ""},
    {JOB_FAILED, 9, "Update failed.", ""},
};

TEST_F(DeviceRowsTest, StatusShowsTheStateTextAndPercent) {
    SimWindowStart();
    uintptr_t n = 0;
    for (const StatusCase& test : STATUS_CASES) {
        SCOPED_TRACE(test.status);
        Add(++n);
        StartJobs();
        SetStatus(n, test.percent, test.state);
        const auto rows = SimRowsUtf8();
        ASSERT_EQ(rows.size(), n);
        EXPECT_EQ(rows[n - 1][1], test.status);
        EXPECT_EQ(rows[n - 1][4], test.progress);
        EXPECT_EQ(rows[n - 1][2], "2.5.7") << "versions stay";
        DeviceEntry copy;
        ASSERT_TRUE(Get(n, &copy));
        EXPECT_EQ(copy.state, test.state);
    }
}

TEST_F(DeviceRowsTest, MissingStatusStringLeavesTheStatusEmpty) {
    SimRemoveString(IDS_ERASING);
    SimWindowStart();
    Add(1);
    StartJobs();
    SetStatus(1, 20, JOB_ERASING);
    EXPECT_EQ(SimRowsUtf8()[0][1], "");
    EXPECT_EQ(SimRowsUtf8()[0][4], "20%");
}

TEST_F(DeviceRowsTest, RemovalFromTheMiddleShiftsRowsAndLookupsFollowTheHandle) {
    SimWindowStart();
    for (uintptr_t n = 1; n <= 4; ++n) Add(n);
    StartJobs();
    SetStatus(2, 0, JOB_SUCCEEDED);
    Remove(2);
    EXPECT_EQ(PathColumn(), (std::vector<std::string>{FakePath(1), FakePath(3), FakePath(4)}));

    SetStatus(3, 40, JOB_PROGRAMMING);
    SetStatus(4, 10, JOB_ERASING);
    const auto rows = SimRowsUtf8();
    EXPECT_EQ(rows[0][1], "Ready for update") << "a started row keeps its text until its first report";
    EXPECT_EQ(rows[1][1], "Programming flash...");
    EXPECT_EQ(rows[2][1], "Erasing flash...");
    DeviceEntry copy;
    EXPECT_FALSE(Get(2, &copy)) << "gone from the table";
    ASSERT_TRUE(Get(4, &copy));
    EXPECT_EQ(copy.state, JOB_ERASING);
}

TEST_F(DeviceRowsTest, UnknownHandleChangesNothing) {
    SimWindowStart();
    Add(1);
    const auto before = SimRowsUtf8();
    SetStatus(9, 50, JOB_PROGRAMMING);
    Remove(9);
    DeviceEntry copy;
    EXPECT_FALSE(Get(9, &copy));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&copy);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof copy, [](uint8_t b) { return b == 0xAB; })) << "buffer untouched";
    EXPECT_EQ(SimRowsUtf8(), before);
}

TEST_F(DeviceRowsTest, FullTableTakesNoMore) {
    SimWindowStart();
    for (uintptr_t n = 1; n <= MAX_DEVICES + 1; ++n) Add(n);
    const std::vector<std::string> paths = PathColumn();
    ASSERT_EQ(paths.size(), size_t(MAX_DEVICES));
    EXPECT_EQ(paths.back(), FakePath(MAX_DEVICES));
    DeviceEntry copy;
    EXPECT_FALSE(Get(MAX_DEVICES + 1, &copy));
}

struct CloseCase {
    const char* name;
    std::vector<uint32_t> states;
    bool closes;
};

const CloseCase CLOSE_CASES[] = {
    {"no devices", {}, true},
    {"all ready", {JOB_READY, JOB_READY}, true},
    {"one started", {JOB_READY, JOB_STARTED}, false},
    {"one programming", {JOB_PROGRAMMING}, false},
    {"one showing success", {JOB_READY, JOB_SUCCEEDED}, false},
    {"one showing failure", {JOB_FAILED, JOB_READY}, false},
};

class CloseRuleTest : public DeviceRowsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRuleTest, CloseIsRefusedWhileAnyRowIsBusy) {
    const CloseCase& test = GetParam();
    SimWindowStart();
    // The busy rows first, so that only they are started.
    std::vector<uint32_t> busy;
    for (uint32_t state : test.states)
        if (state != JOB_READY) busy.push_back(state);
    for (uintptr_t n = 1; n <= busy.size(); ++n) Add(n);
    if (!busy.empty()) StartJobs();
    for (uintptr_t n = 1; n <= busy.size(); ++n) SetStatus(n, 0, busy[n - 1]);
    for (uintptr_t n = busy.size() + 1; n <= test.states.size(); ++n) Add(n);
    // A restart or logoff meets the same rule, and a busy row registers a reason against it.
    EXPECT_EQ(SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0) != 0, test.closes);
    EXPECT_EQ(SimSessionHeld(), !test.closes);
    ASSERT_TRUE(SimPressClose());
    EXPECT_EQ(SimDialogEnded(), test.closes);
    if (!test.closes) {
        // The monitor's close request meets the same rule.
        SendToMainWindow(WINDOW_CLOSE_REQUESTED, 0, 0);
        EXPECT_FALSE(SimDialogEnded());
        EXPECT_EQ(RowCount(), test.states.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CloseRuleTest, ::testing::ValuesIn(CLOSE_CASES),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return TestName(info.param.name); });

// From Update until the last busy row goes, a restart or logoff is refused and a reason is registered;
// then both are lifted. Waiting for the running jobs lasts until every device is released and closed.
TEST_F(DeviceRowsTest, SessionIsHeldWhileJobsRunAndTheirEndCanBeAwaited) {
    const uint32_t a = Attach(Leaving());
    const uint32_t b = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({a, b}));
    EXPECT_TRUE(SimSessionHolds().empty()) << "nothing held while all are ready";
    EXPECT_NE(SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0), 0);

    ASSERT_TRUE(SimPressUpdate());
    EXPECT_TRUE(SimSessionHeld());
    EXPECT_EQ(SimRunningThreads(), 3u) << "the monitor and the two workers";
    EXPECT_EQ(SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0), 0);

    WaitForRunningJobs();
    EXPECT_EQ(SimBusOpenHandles(), 0u) << "every worker closed its device";
    EXPECT_TRUE(SimBusDeviceSnapshot(a).released);
    EXPECT_TRUE(SimBusDeviceSnapshot(b).released);
    EXPECT_EQ(RowCount(), 0u);
    EXPECT_NE(SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0), 0);

    const std::vector<SimSessionHold> holds = SimSessionHolds();
    ASSERT_EQ(holds.size(), 2u) << "held once, released once";
    EXPECT_TRUE(holds[0].held);
    EXPECT_FALSE(holds[1].held);
    uint32_t lastRemoval = 0;
    for (const SimListEvent& event : SimListLog())
        if (event.change == SIM_ROW_DELETED) lastRemoval = event.timeMs;
    EXPECT_GE(holds[1].timeMs, lastRemoval);
}

TEST_F(DeviceRowsTest, MonitorThatCannotStartEndsTheDialog) {
    SimFailThreadStarts(1);
    SimWindowStart();
    EXPECT_TRUE(SimDialogEnded());
    EXPECT_EQ(SimRunningThreads(), 0u);
}

// ---- messages from outside ------------------------------------------------------------------------------

// The table the wrong messages and records meet: a busy row (1, programming), a row that holds its outcome
// (2) and a ready row (3).
void StandThreeRows() {
    SimWindowStart();
    Add(1);
    Add(2);
    StartJobs();
    SetStatus(1, 40, JOB_PROGRAMMING);
    SetStatus(2, 0, JOB_SUCCEEDED);
    Add(3);
}

// The three rows as they stood: their states, Close refused, and Update starting only the ready row.
void ExpectThreeRowsStand() {
    const uint32_t states[] = {JOB_PROGRAMMING, JOB_SUCCEEDED, JOB_READY};
    for (uintptr_t n = 1; n <= 3; ++n) {
        DeviceEntry copy;
        EXPECT_TRUE(Get(n, &copy) && copy.state == states[n - 1]) << "row " << n;
    }
    EXPECT_TRUE(SimPressClose());
    EXPECT_FALSE(SimDialogEnded());
    const uint32_t workersBefore = SimThreadsStarted();
    EXPECT_TRUE(SimPressUpdate());
    EXPECT_EQ(SimThreadsStarted() - workersBefore, 1u) << "only the ready row is started";
}

// Any program on the desktop can send the engine's message numbers. The table stands with a busy row (1,
// programming), a row that holds its outcome (2) and a ready row (3) when each forgery arrives.
enum Target { BUSY_ROW, OUTCOME_ROW, READY_ROW, UNLISTED, BUFFER, ENTRY_ELSEWHERE, WILD };

struct ForgeryCase {
    const char* forgery;
    const char* mustNotHappen;
    uint32_t message;
    uintptr_t wParam;
    Target wTarget;  // BUFFER: the address of a buffer of the test; otherwise wParam as it stands
    Target lTarget;  // WILD: a low address no program may touch
};

const ForgeryCase FORGERY_CASES[] = {
    {"add naming an entry elsewhere", "a row no device stands behind", UM_ADD_DEVICE, 0, WILD, ENTRY_ELSEWHERE},
    {"add naming a wild address", "a read of that address", UM_ADD_DEVICE, 0, WILD, WILD},
    {"copy into a buffer for the busy row", "a write into the buffer", UM_GET_DEVICE, 0, BUFFER, BUSY_ROW},
    {"copy into a wild address", "a write to that address", UM_GET_DEVICE, 0x10, WILD, BUSY_ROW},
    {"ready for the busy row", "Close or a second worker mid-job", UM_SET_STATUS, JOB_READY, WILD, BUSY_ROW},
    {"state above failed", "a window that can never close", UM_SET_STATUS, 7, WILD, BUSY_ROW},
    {"state 0xFFFF", "a window that can never close", UM_SET_STATUS, 0xFFFF, WILD, BUSY_ROW},
    {"failure after the outcome", "a second outcome", UM_SET_STATUS, JOB_FAILED, WILD, OUTCOME_ROW},
    {"progress after the outcome", "a busy row again", UM_SET_STATUS, 50 << 16 | JOB_PROGRAMMING, WILD, OUTCOME_ROW},
    {"ready after the outcome", "a second worker on the handle", UM_SET_STATUS, JOB_READY, WILD, OUTCOME_ROW},
    {"progress for a ready row", "a row that is never started", UM_SET_STATUS, 10 << 16 | JOB_ERASING, WILD,
     READY_ROW},
    {"status for an unlisted handle", "any change", UM_SET_STATUS, JOB_PROGRAMMING, WILD, UNLISTED},
    {"success for the busy row", "a success the job never reached", UM_SET_STATUS, JOB_SUCCEEDED, WILD, BUSY_ROW},
    {"failure for the busy row", "a job cut off from its reports", UM_SET_STATUS, JOB_FAILED, WILD, BUSY_ROW},
    {"progress for the busy row", "a percentage the job never sent", UM_SET_STATUS, 90 << 16 | JOB_VERIFYING, WILD,
     BUSY_ROW},
    {"removal of the busy row", "Close mid-job", UM_REMOVE_DEVICE, 0, WILD, BUSY_ROW},
    {"removal of the row holding its outcome", "Close while its worker holds the device", UM_REMOVE_DEVICE, 0, WILD,
     OUTCOME_ROW},
    {"removal of the ready row", "a listed device lost", UM_REMOVE_DEVICE, 0, WILD, READY_ROW},
    {"removal of an unlisted handle", "any change", UM_REMOVE_DEVICE, 0, WILD, UNLISTED},
};

class ForgeryTest : public DeviceRowsTest, public ::testing::WithParamInterface<ForgeryCase> {};

TEST_P(ForgeryTest, ForgedMessageChangesNothing) {
    const ForgeryCase& test = GetParam();
    SCOPED_TRACE(std::string(test.forgery) + ": must not give " + test.mustNotHappen);
    StandThreeRows();
    const auto rowsBefore = SimRowsUtf8();

    uint8_t buffer[sizeof(DeviceEntry)];
    std::memset(buffer, 0xAB, sizeof buffer);
    const DeviceEntry elsewhere = FakeEntry(7);
    auto param = [&](Target target, uintptr_t given) -> uintptr_t {
        switch (target) {
        case BUSY_ROW: return uintptr_t(FakeHandle(1));
        case OUTCOME_ROW: return uintptr_t(FakeHandle(2));
        case READY_ROW: return uintptr_t(FakeHandle(3));
        case UNLISTED: return uintptr_t(FakeHandle(9));
        case BUFFER: return reinterpret_cast<uintptr_t>(buffer);
        case ENTRY_ELSEWHERE: return reinterpret_cast<uintptr_t>(&elsewhere);
        case WILD: return given;
        }
        return given;
    };
    const uintptr_t wParam = param(test.wTarget, test.wParam);
    const intptr_t lParam = intptr_t(param(test.lTarget, 0x10));
    // Repeated as a flood would be: ten adds that each took a row would fill the table.
    for (uint32_t i = 0; i < MAX_DEVICES; ++i) EXPECT_EQ(SendToMainWindow(test.message, wParam, lParam), 1);

    EXPECT_EQ(SimRowsUtf8(), rowsBefore);
    EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](uint8_t b) { return b == 0xAB; }));
    ExpectThreeRowsStand();
    // The table still takes what the monitor lists.
    Add(4);
    EXPECT_EQ(PathColumn().back(), FakePath(4));
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgeryTest, ::testing::ValuesIn(FORGERY_CASES),
                         [](const ::testing::TestParamInfo<ForgeryCase>& info) { return TestName(info.param.forgery); });

// ---- wrong moves through the engine's own senders ----------------------------------------------------------

// A worker or the monitor that has gone wrong, or comes late, sends through the same channel as every sender:
// each of these records reaches the rules, which must refuse it. The table stands as for the forgeries.
enum Sender { LISTING, STATUS, REMOVAL, DEPARTURE };

struct WrongMoveCase {
    const char* move;
    const char* mustNotHappen;
    Sender sender;
    uint32_t statusWord;
    uintptr_t row;  // 1 busy (programming), 2 holding its success, 3 ready
};

const WrongMoveCase WRONG_MOVE_CASES[] = {
    {"ready status for the busy row", "Close or a second worker mid-job", STATUS, JOB_READY, 1},
    {"state above failed for the busy row", "a window that can never close", STATUS, 7, 1},
    {"state 0xFFFF for the busy row", "a window that can never close", STATUS, 0xFFFF, 1},
    {"failure after the success", "a second outcome, its hold cut short", STATUS, JOB_FAILED, 2},
    {"success after the success", "a second outcome", STATUS, JOB_SUCCEEDED, 2},
    {"progress after the outcome", "a busy row again", STATUS, StatusWord(50, JOB_PROGRAMMING), 2},
    {"ready after the outcome", "a second worker on the handle", STATUS, JOB_READY, 2},
    {"progress for the ready row", "a row that is never started", STATUS, StatusWord(10, JOB_ERASING), 3},
    {"success for the ready row", "a success no job reached", STATUS, JOB_SUCCEEDED, 3},
    {"removal of the busy row", "Close mid-job", REMOVAL, 0, 1},
    {"removal of the ready row", "a listed device lost", REMOVAL, 0, 3},
    {"second add for the ready row", "two rows for one device", LISTING, 0, 3},
    {"second add for the busy row", "a ready row for a device being flashed", LISTING, 0, 1},
    {"add for the row holding its outcome", "a ready row for a device still held", LISTING, 0, 2},
    {"done status for the busy row", "a job's row no worker may end", STATUS, JOB_DONE, 1},
    {"done status for the ready row", "a ready row that is never started", STATUS, JOB_DONE, 3},
    {"state above done for the busy row", "a window that can never close", STATUS, JOB_DONE + 1, 1},
    {"departure of the busy row", "Close mid-job, the device still held by its worker", DEPARTURE, 0, 1},
    {"departure of the row holding its outcome", "the outcome's hold cut short", DEPARTURE, 0, 2},
};

class WrongMoveTest : public DeviceRowsTest, public ::testing::WithParamInterface<WrongMoveCase> {};

TEST_P(WrongMoveTest, RecordThatBreaksTheRulesChangesNothing) {
    const WrongMoveCase& test = GetParam();
    SCOPED_TRACE(std::string(test.move) + ": must not give " + test.mustNotHappen);
    StandThreeRows();
    const auto rowsBefore = SimRowsUtf8();

    switch (test.sender) {
    case LISTING: EXPECT_TRUE(SendListing(FakeEntry(test.row))); break;
    case STATUS: EXPECT_TRUE(SendStatus(FakeHandle(test.row), test.statusWord)); break;
    case REMOVAL: EXPECT_TRUE(SendRemoval(FakeHandle(test.row))); break;
    case DEPARTURE: Depart(test.row); break;
    }

    EXPECT_EQ(SimRowsUtf8(), rowsBefore);
    ExpectThreeRowsStand();
    // The rows still take what their workers send.
    SetStatus(1, 0, JOB_FAILED);
    Remove(2);
    EXPECT_EQ(PathColumn(), (std::vector<std::string>{FakePath(1), FakePath(3)}));
    EXPECT_EQ(SimRowsUtf8()[0][1], "Update failed.");
}

INSTANTIATE_TEST_SUITE_P(Rows, WrongMoveTest, ::testing::ValuesIn(WRONG_MOVE_CASES),
                         [](const ::testing::TestParamInfo<WrongMoveCase>& info) { return TestName(info.param.move); });

// ---- forgeries while a real status waits -----------------------------------------------------------------

// Another program sends what a worker would, while the worker's own status for the same row waits: the
// row takes the worker's status, once, and nothing of the forgeries, whichever message the window takes
// first.
TEST_F(DeviceRowsTest, ForgeriesWhileAWorkersStatusWaitsTakeOnlyWhatTheWorkerSent) {
    SimWindowStart();
    Add(1);
    StartJobs();
    SetStatus(1, 40, JOB_PROGRAMMING);
    hold::Arm();
    const intptr_t busy = intptr_t(FakeHandle(1));
    std::vector<std::thread> forgers;
    auto forge = [&forgers](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        forgers.emplace_back([=] { EXPECT_EQ(SendToMainWindow(message, wParam, lParam), 1); });
    };
    forge(UM_SET_STATUS, JOB_SUCCEEDED, busy);
    hold::WaitHeld();
    bool sent = false;
    std::thread worker([&sent] { sent = SendStatus(FakeHandle(1), StatusWord(60, JOB_PROGRAMMING)); });
    ASSERT_TRUE(WaitUntil([] { return SimSentMessagesWaiting() == 1; }));
    forge(UM_REMOVE_DEVICE, 0, busy);
    forge(UM_SET_STATUS, JOB_READY, busy);
    forge(UM_SET_STATUS, JOB_FAILED, busy);
    forge(UM_ADD_DEVICE, 0, busy);
    ASSERT_TRUE(WaitUntil([] { return SimSentMessagesWaiting() == 5; }));
    hold::LetGo();
    worker.join();
    for (std::thread& forger : forgers) forger.join();

    EXPECT_TRUE(sent);
    const auto rows = SimRowsUtf8();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "Programming flash...");
    EXPECT_EQ(rows[0][4], "60%");
    EXPECT_EQ(StatusesShown(U16(FakePath(1).c_str()), JOB_PROGRAMMING).size(), 2u) << "40 %, then 60 % once";
    DeviceEntry copy;
    EXPECT_TRUE(Get(1, &copy) && copy.state == JOB_PROGRAMMING);
    EXPECT_TRUE(SimPressClose());
    EXPECT_FALSE(SimDialogEnded());
}

// ---- Update ---------------------------------------------------------------------------------------------

TEST_F(DeviceRowsTest, SecondUpdateStartsOnlyDevicesThatArrivedSince) {
    const uint32_t first = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({first}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitUntil([first] { return RowShows(SimBusPath(first), u"Programming flash..."); }));
    const uint32_t second = Attach(Leaving());
    ASSERT_TRUE(WaitListed({second}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(first));
    ASSERT_TRUE(WaitRemoved(second));
    EXPECT_EQ(SimBusDeviceSnapshot(first).commandCounts[CMD_READ_SETTINGS], 1u) << "one job per device";
    EXPECT_EQ(SimBusDeviceSnapshot(second).commandCounts[CMD_COMPLETE], 1u);
}

// A worker that cannot be started: the row shows the failure, the failure message follows, the row keeps
// the failure 2 s from the message's closing (or from the failure, without a message), as every failed
// job's row does, and the device is then removed and closed, so the monitor lists it again and the window
// can still close.
struct UnstartedCase {
    const char* name;
    bool withMessage;
    bool timer;  // without one the row goes at once: it would be left for ever otherwise
};

const UnstartedCase UNSTARTED_CASES[] = {
    {"with the failure message", true, true},
    {"failure string missing", false, true},
    {"no timer to be had", true, false},
};

class UnstartedWorkerTest : public DeviceRowsTest, public ::testing::WithParamInterface<UnstartedCase> {};

TEST_P(UnstartedWorkerTest, DeviceWhoseWorkerCannotStartIsFailedHeldClearedAndFoundAgain) {
    const UnstartedCase& test = GetParam();
    if (!test.withMessage) SimRemoveString(IDS_MESSAGE_CAPTION);
    SimRefuseHoldTimer(!test.timer);
    const uint32_t unstarted = Attach();
    const uint32_t updated = Attach(Leaving());
    const std::u16string path = SimBusPath(unstarted);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({unstarted, updated}));
    const uint32_t workersBefore = SimThreadsStarted();
    SimHoldBoxes(true);
    SimFailThreadStarts(1);  // the first ready row's worker
    ASSERT_TRUE(SimPressUpdate());

    if (test.withMessage) {
        // The box runs on the UI thread, which goes on handling the other job's statuses meanwhile.
        ASSERT_TRUE(WaitUntil([] { return SimMessageBoxes().size() == 1; }));
        ASSERT_TRUE(WaitUntil([updated] { return RowShows(SimBusPath(updated), u"Programming flash..."); }));
        EXPECT_TRUE(RowShows(path, u"Update failed."));
        const SimMessageBox box = SimMessageBoxes()[0];
        EXPECT_EQ(box.kind, SIM_BOX_FAILURE);
        EXPECT_TRUE(box.onUiThread);
        EXPECT_EQ(box.text, u"Update failed.");
        EXPECT_EQ(box.caption, u"Message");
        EXPECT_TRUE(box.open);
        EXPECT_TRUE(Removals(path).empty()) << "removed only once the box is closed";
        SimReleaseBoxes();
    }
    if (test.timer) {
        // Held: the row keeps its failure, and the window may not close.
        ASSERT_TRUE(SimPressClose());
        EXPECT_FALSE(SimDialogEnded());
    }
    ASSERT_TRUE(WaitUntil([&path] { return Listings(path).size() == 2; }));
    ASSERT_TRUE(WaitListed({unstarted}));
    EXPECT_EQ(StatusTexts(path).front(), "Ready for update");
    const auto failed = StatusesShown(path, JOB_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    const uint32_t holdFrom = test.withMessage ? SimMessageBoxes().at(0).closedMs : failed[0].timeMs;
    const uint32_t held = Removals(path).at(0).timeMs - holdFrom;
    const uint32_t hold = test.timer ? OUTCOME_HOLD_MS : 0;
    EXPECT_GE(held, hold);
    EXPECT_LE(held, hold + TOLERANCE_MS);
    if (!test.withMessage) {
        EXPECT_TRUE(SimMessageBoxes().empty());
    }
    EXPECT_EQ(SimBusDeviceSnapshot(unstarted).requestsReceived, 4u) << "two queries, twice; no job";

    ASSERT_TRUE(WaitRemoved(updated));
    EXPECT_EQ(SimThreadsStarted() - workersBefore, 1u);
    ASSERT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded()) << "the relisted device is ready, so the window may close";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnstartedWorkerTest, ::testing::ValuesIn(UNSTARTED_CASES),
                         [](const ::testing::TestParamInfo<UnstartedCase>& info) { return TestName(info.param.name); });

// Any program can send the window's timer message: a held row goes only once its whole hold has passed.
TEST_F(DeviceRowsTest, ForgedTimerMessagesDoNotCutAHeldFailureShort) {
    SimRemoveString(IDS_MESSAGE_CAPTION);  // no box: the hold starts with the failure
    const uint32_t unstarted = Attach();
    const std::u16string path = SimBusPath(unstarted);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({unstarted}));
    SimFailThreadStarts(1);
    ASSERT_TRUE(SimPressUpdate());
    const uint32_t failedAt = StatusesShown(path, JOB_FAILED).at(0).timeMs;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SendToMainWindow(WINDOW_HOLD_TIMER, 1, 0), 1);
    EXPECT_TRUE(RowShows(path, u"Update failed."));
    ASSERT_TRUE(WaitUntil([&path] { return !Removals(path).empty(); }));
    EXPECT_GE(Removals(path)[0].timeMs - failedAt, OUTCOME_HOLD_MS);
    EXPECT_LE(Removals(path)[0].timeMs - failedAt, OUTCOME_HOLD_MS + TOLERANCE_MS);
}

// The window goes (a WM_QUIT) after Update and before the worker asks for its entry: without its copy the
// job sends nothing to the device, whose handle is closed, and the job counts as ended.
TEST_F(DeviceRowsTest, WorkerWithoutItsCopySendsNothing) {
    const uint32_t id = Attach();
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    static std::atomic<bool> windowGone;
    windowGone = false;
    SimDivertThreadStarts([](void* handle) -> uint32_t {
        while (!windowGone) SleepMs(10);
        return UpdateThread(handle);
    });
    ASSERT_TRUE(SimPressUpdate());
    SimQuitWindow();
    SimTraceStart();
    windowGone = true;
    WaitForRunningJobs();
    SimTraceStop();

    // The monitor goes on and may open the closed device again; only its two queries ever reach it.
    for (const SimRequest& request : SimBusDeviceSnapshot(id).transcript) {
        EXPECT_TRUE(CommandOf(request) == CMD_GET_INFO || CommandOf(request) == CMD_GET_VERSION) << CommandOf(request);
        EXPECT_LE(SequenceOf(request), 2u);
    }
    const std::vector<SimTraceEvent> events = SimTrace();
    EXPECT_EQ(trace::Text(events, trace::ThreadOf(events, SIM_TRACE_MESSAGE, UM_GET_DEVICE)), "get-device close");
    EXPECT_TRUE(SimMessageBoxes().empty());
}

// After every outcome the ID field shows the next ID, so a failed job's spent ID is not offered again.
TEST_F(DeviceRowsTest, IdFieldMovesOnAfterFailureAsAfterSuccess) {
    Provisioning();
    SimFaults faults;
    faults.shortReplyCommand = CMD_SETTINGS_CHECKSUM;
    const uint32_t failing = Attach(SimDeviceConfig(), faults);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({failing}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(failing));
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1001");

    // Fixed and pressed again as it stands: the device gets the next ID, not the spent one.
    SimBusSetFaults(failing, SimFaults());
    ASSERT_TRUE(WaitListed({failing}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitUntil([failing] { return StatusesShown(SimBusPath(failing), JOB_SUCCEEDED).size() == 1; }));
    EXPECT_EQ(GetLe32(SimBusDeviceSnapshot(failing).settings.data()), 1001u);
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1002");
}

// ---- a station on the line: the bus followed, done rows, automatic start, IDs in the rows --------------

// The rows as a departure finds them: 1 busy (programming), 2 holding its success, 3 ready, 4 done. Only a
// row that no worker holds goes with its device; the others are their workers' to end.
struct DepartureCase {
    const char* row;
    uintptr_t departing;
    std::vector<std::string> left;  // the rows that stay, by number
};

const DepartureCase DEPARTURE_CASES[] = {
    {"ready", 3, {"1", "2", "4"}},
    {"done", 4, {"1", "2", "3"}},
    {"busy", 1, {"1", "2", "3", "4"}},
    {"holding its outcome", 2, {"1", "2", "3", "4"}},
    {"not listed", 9, {"1", "2", "3", "4"}},
};

class DepartureTest : public DeviceRowsTest, public ::testing::WithParamInterface<DepartureCase> {};

TEST_P(DepartureTest, ADeviceGoneFromTheBusTakesOnlyARowNoWorkerHolds) {
    const DepartureCase& test = GetParam();
    StandThreeRows();
    AddDone(4, 77);
    Depart(test.departing);

    std::vector<std::string> left;
    for (const std::string& path : PathColumn()) left.push_back(path.substr(path.rfind('#') + 1));
    EXPECT_EQ(left, test.left);
    // The rows that stay keep what they showed, and their workers still end them.
    EXPECT_TRUE(RowShows(U16(FakePath(1).c_str()), u"Programming flash..."));
    SetStatus(1, 0, JOB_FAILED);
    Remove(2);
    EXPECT_TRUE(RowShows(U16(FakePath(1).c_str()), u"Update failed."));
    EXPECT_FALSE(Listed(U16(FakePath(2).c_str())));
}

INSTANTIATE_TEST_SUITE_P(Rows, DepartureTest, ::testing::ValuesIn(DEPARTURE_CASES),
                         [](const ::testing::TestParamInfo<DepartureCase>& info) { return TestName(info.param.row); });

// A done row shows its versions and, in provisioning mode, the ID its job was given; it is neither ready nor
// busy: Update passes it by, and it keeps neither Close nor a restart from going on.
TEST_F(DeviceRowsTest, ADoneRowIsNeverStartedAndHoldsNothing) {
    Provisioning();
    SimWindowStart();
    AddDone(1, 4242);
    Add(2);
    const auto rows = SimRowsUtf8();
    ASSERT_EQ(rows.size(), 2u);
    const std::array<std::string, SIM_COLUMNS> done = {FakePath(1), "Done - unplug it", "2.5.7", "1.2.3.4", "", "4242"};
    EXPECT_EQ(rows[0], done);
    EXPECT_EQ(rows[1][5], "") << "a ready row has been given no ID";
    DeviceEntry copy;
    ASSERT_TRUE(Get(1, &copy));
    EXPECT_EQ(copy.state, JOB_DONE);

    const uint32_t workersBefore = SimThreadsStarted();
    StartJobs();
    EXPECT_EQ(SimThreadsStarted() - workersBefore, 1u) << "only the ready row is started";
    EXPECT_TRUE(Get(1, &copy) && copy.state == JOB_DONE);
    SetStatus(2, 0, JOB_FAILED);
    Remove(2);
    EXPECT_FALSE(SimSessionHeld());
    EXPECT_NE(SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0), 0);
    ASSERT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded());
}

// A path listed again while its ready or done row still stands: the device was unplugged and plugged in
// again between two scans, so the row's handle leads nowhere and the new listing takes its place.
TEST_F(DeviceRowsTest, ADeviceListedAgainUnderItsPathReplacesTheRowOfItsFirstStay) {
    SimWindowStart();
    Add(1);
    DeviceEntry again = FakeEntry(2);
    std::memcpy(again.path, FakeEntry(1).path, sizeof again.path);
    EXPECT_TRUE(SendListing(again));
    EXPECT_EQ(PathColumn(), std::vector<std::string>{FakePath(1)});
    DeviceEntry copy;
    EXPECT_FALSE(Get(1, &copy));
    EXPECT_TRUE(Get(2, &copy));
}

// The rows when the box is ticked, and what then starts: the ready ones at once, and every device listed
// ready afterwards as soon as its row appears; a done one never.
struct AutoStartCase {
    const char* name;
    bool readyRow;
    bool busyRow;
    bool doneRow;
    uint32_t startedByTicking;
};

const AutoStartCase AUTO_START_CASES[] = {
    {"no rows", false, false, false, 0},
    {"a ready row", true, false, false, 1},
    {"a busy row", false, true, false, 0},
    {"a done row", false, false, true, 0},
    {"one of each", true, true, true, 1},
};

class AutoStartTest : public DeviceRowsTest, public ::testing::WithParamInterface<AutoStartCase> {};

TEST_P(AutoStartTest, TickingStartsTheReadyRowsAndEveryReadyRowAfter) {
    const AutoStartCase& test = GetParam();
    SimWindowStart();
    SimDivertThreadStarts(StandInWorker);
    if (test.busyRow) {
        Add(1);
        ASSERT_TRUE(SimPressUpdate());
        SetStatus(1, 40, JOB_PROGRAMMING);
    }
    if (test.readyRow) Add(2);
    if (test.doneRow) AddDone(3, 0);
    uint32_t workers = SimThreadsStarted();

    ASSERT_TRUE(SimClickAutoStart());
    EXPECT_EQ(SimThreadsStarted() - workers, test.startedByTicking);
    workers = SimThreadsStarted();
    Add(4);
    EXPECT_EQ(SimThreadsStarted() - workers, 1u) << "a device listed ready starts at once";
    DeviceEntry copy;
    EXPECT_TRUE(Get(4, &copy) && copy.state == JOB_STARTED);
    AddDone(5, 0);
    EXPECT_EQ(SimThreadsStarted() - workers, 1u) << "a done device never starts";

    ASSERT_TRUE(SimClickAutoStart());
    Add(6);
    EXPECT_EQ(SimThreadsStarted() - workers, 1u) << "untick: no more automatic starts";
    EXPECT_TRUE(Get(6, &copy) && copy.state == JOB_READY);
    workers = SimThreadsStarted();
    ASSERT_TRUE(SimPressUpdate());
    EXPECT_EQ(SimThreadsStarted() - workers, 1u) << "Update still starts what is ready";
}

INSTANTIATE_TEST_SUITE_P(Rows, AutoStartTest, ::testing::ValuesIn(AUTO_START_CASES),
                         [](const ::testing::TestParamInfo<AutoStartCase>& info) { return TestName(info.param.name); });

// Each automatic start takes the provisioning fields as Update does: an ID typed meanwhile is the next one.
TEST_F(DeviceRowsTest, AutomaticStartTakesTheProvisioningFieldsAsUpdateDoes) {
    Provisioning();
    SimWindowStart();
    SimDivertThreadStarts(StandInWorker);
    ASSERT_TRUE(SimClickAutoStart());
    SimTypeIntoField(IDC_TXID, u"7000");
    SimTypeIntoField(IDC_COMPANY_CODE, u"12");
    SimSetChecked(IDC_HOPS32, true);
    Add(1);
    EXPECT_EQ(NextTxid, 7000u);
    EXPECT_EQ(CompanyCode, 12u);
    EXPECT_TRUE(Use32Hops);
    EXPECT_FALSE(FieldModified(IDC_TXID)) << "taken: the next start does not take it again";
}

// The ID a job was given appears in its row, in provisioning mode, and stays while the row holds its
// outcome; a record for a row that runs no job shows nothing.
struct TxidCase {
    const char* row;
    bool provisioning;
    uintptr_t given;  // 1 busy, 2 holding its outcome, 3 ready, 4 done (ID 77)
    std::vector<std::string> ids;  // column 5 of rows 1 to 4 afterwards
};

const TxidCase TXID_CASES[] = {
    {"busy", true, 1, {"500", "", "", "77"}},
    {"holding its outcome", true, 2, {"", "", "", "77"}},
    {"ready", true, 3, {"", "", "", "77"}},
    {"done", true, 4, {"", "", "", "77"}},
    {"busy, normal mode", false, 1, {"", "", "", ""}},
};

class TxidColumnTest : public DeviceRowsTest, public ::testing::WithParamInterface<TxidCase> {};

TEST_P(TxidColumnTest, AJobsIdAppearsInItsRow) {
    const TxidCase& test = GetParam();
    if (test.provisioning) Provisioning();
    StandThreeRows();
    AddDone(4, 77);
    GiveTxid(test.given, 500);

    std::vector<std::string> ids;
    for (const auto& row : SimRowsUtf8()) ids.push_back(row[5]);
    EXPECT_EQ(ids, test.ids);
    EXPECT_EQ(SimListColumns().size(), test.provisioning ? 6u : 5u);
    // Kept with the outcome.
    SetStatus(1, 0, JOB_SUCCEEDED);
    EXPECT_EQ(SimRowsUtf8()[0][5], test.ids[0]);
}

INSTANTIATE_TEST_SUITE_P(Rows, TxidColumnTest, ::testing::ValuesIn(TXID_CASES),
                         [](const ::testing::TestParamInfo<TxidCase>& info) { return TestName(info.param.row); });

// The ID field moves on when a job takes its ID and at every outcome, but only while the operator has not
// edited it since it was last shown: digits typed while rows are busy stay, marked, until a start takes them.
struct FieldCase {
    const char* name;
    const char16_t* typed;  // into the field once the job runs; null: left alone
    bool pasted;            // put there by another program, without the modified mark
    const char16_t* afterHandOut;
    const char16_t* afterOutcome;
    bool modifiedAfter;
};

const FieldCase FIELD_CASES[] = {
    {"left alone", nullptr, false, u"1001", u"1002", false},
    {"typed while the job runs", u"5000", false, u"5000", u"5000", true},
    {"emptied while the job runs", u"", false, u"", u"", true},
    {"another number put there", u"6000", true, u"6000", u"6000", false},
    {"the shown number put there again", u"1000", true, u"1001", u"1002", false},
};

class IdFieldTest : public DeviceRowsTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(IdFieldTest, HandOutsAndOutcomesMoveTheFieldOnlyWhileTheOperatorLeavesItAlone) {
    const FieldCase& test = GetParam();
    Provisioning();
    SimWindowStart();
    Add(1);
    StartJobs();
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");
    if (test.typed && test.pasted) SimSetFieldText(IDC_TXID, test.typed);
    if (test.typed && !test.pasted) SimTypeIntoField(IDC_TXID, test.typed);
    NextTxid = 1001;  // the job's hand-out, as its worker makes it before it reports the ID
    GiveTxid(1, 1000);
    EXPECT_EQ(SimFieldText(IDC_TXID), test.afterHandOut);
    NextTxid = 1002;  // a hand-out the window has not been told of yet
    SetStatus(1, 0, JOB_FAILED);
    EXPECT_EQ(SimFieldText(IDC_TXID), test.afterOutcome);
    EXPECT_EQ(FieldModified(IDC_TXID), test.modifiedAfter);
}

INSTANTIATE_TEST_SUITE_P(Edits, IdFieldTest, ::testing::ValuesIn(FIELD_CASES),
                         [](const ::testing::TestParamInfo<FieldCase>& info) { return TestName(info.param.name); });

}  // namespace
}  // namespace engine
