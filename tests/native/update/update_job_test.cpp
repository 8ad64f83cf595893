// Whole update jobs on simulated devices: listing, Update, the steps each device sees, outcomes, removal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "common/crc32.h"
#include "engine_fixture.h"
#include "link/device_discovery.h"
#include "provision/transmitter_identity.h"
#include "test_names.h"
#include "update/device_monitor.h"
#include "update/engine_channel.h"
#include "update/update_job.h"

namespace engine {
namespace {

using UpdateJobTest = EngineTest;

// Compares just the image's own length, so whatever flash holds beyond it plays no part. The
// three-iterator std::equal takes flash to be at least as long as the image; an empty image
// matches at once.
bool FlashHolds(const SimDevice& device, const std::vector<uint8_t>& image) {
    return std::equal(image.begin(), image.end(), device.flash.begin());
}

// Follows one press of Update from listing to removal for three devices. The jobs' timing is
// judged afterwards from the logged times of the status changes, so the test needs no hook inside
// the workers.
TEST_F(UpdateJobTest, ThreeDevicesAreListedThenUpdatedInParallel) {
    const std::vector<uint32_t> ids = {Attach(Leaving()), Attach(Leaving()), Attach(Leaving())};
    SimWindowStart();
    ASSERT_TRUE(WaitListed(ids));

    // Listed one right after another, with the versions of their words and no progress.
    std::vector<uint32_t> addedAt;
    for (const SimListEvent& event : SimListLog())
        if (event.change == SIM_ROW_INSERTED) addedAt.push_back(event.timeMs);
    ASSERT_EQ(addedAt.size(), 3u);
    // The spread from first to last insertion must stay below one scan pause, so no full pause
    // between scans can lie between these rows.
    EXPECT_LT(addedAt[2] - addedAt[0], SCAN_PAUSE_MS);
    const auto rows = SimRowsUtf8();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Row i is compared with the i-th attached device, so the list has to keep the order in
        // which the devices were attached.
        EXPECT_EQ(rows[i][0], SimUtf8(SimBusPath(ids[i])));
        EXPECT_EQ(rows[i][1], "Ready for update");
        EXPECT_EQ(rows[i][2], "2.5.7");
        EXPECT_EQ(rows[i][3], "1.2.3.4");
        EXPECT_EQ(rows[i][4], "");
    }

    ASSERT_TRUE(SimPressUpdate());
    for (uint32_t id : ids) ASSERT_TRUE(WaitRemoved(id));

    // In parallel: every job started before any of them succeeded.
    uint32_t lastStart = 0;
    // Starting from the two extremes lets the first device replace both values. Starts at 10, 12
    // and 15 with successes at 900, 905 and 910 give 15 < 900. Jobs run one after another would
    // fail, since the third would start after the first success.
    uint32_t firstSuccess = UINT32_MAX;
    for (uint32_t id : ids) {
        const std::u16string path = SimBusPath(id);
        const auto started = StatusesShown(path, JOB_STARTED);
        const auto succeeded = StatusesShown(path, JOB_SUCCEEDED);
        // Asserting one start and one success per device guards the [0] reads below, and also
        // catches a job that runs twice on the same row.
        ASSERT_EQ(started.size(), 1u);
        ASSERT_EQ(succeeded.size(), 1u);
        lastStart = std::max(lastStart, started[0].timeMs);
        firstSuccess = std::min(firstSuccess, succeeded[0].timeMs);
    }
    EXPECT_LT(lastStart, firstSuccess);

    for (uint32_t id : ids) {
        SCOPED_TRACE(SimUtf8(SimBusPath(id)));
        const std::u16string path = SimBusPath(id);
        const SimDevice device = SimBusDeviceSnapshot(id);
        EXPECT_TRUE(FlashHolds(device, image));
        EXPECT_EQ(CommandRuns(device), ExpectedRuns(false, BUILT_IN_IMAGE_SIZE));
        // Entries 0 and 1 are the monitor's two queries, numbered 1 and 2, so the job's first
        // request is entry 2 and must carry number 3. The size check comes first because it guards
        // that index.
        ASSERT_GE(device.transcript.size(), 3u);
        EXPECT_EQ(SequenceOf(device.transcript[2]), 3u) << "the job continues the monitor's numbering";

        // The states the row went through; with this image the verify step reports no new percentage.
        const std::vector<std::string> expected = {"Ready for update", "Update in progress...", "Erasing flash...",
                                                   "Programming flash...", "Update was successful."};
        EXPECT_EQ(StatusTexts(path), expected);
        const auto succeeded = StatusesShown(path, JOB_SUCCEEDED);
        const auto removed = Removals(path);
        ASSERT_EQ(removed.size(), 1u);
        // The hold is bounded on both sides: a row that goes too early hides the outcome from the
        // user, and one that lingers past the tolerance fails as well.
        EXPECT_GE(removed[0].timeMs - succeeded[0].timeMs, OUTCOME_HOLD_MS);
        EXPECT_LE(removed[0].timeMs - succeeded[0].timeMs, OUTCOME_HOLD_MS + TOLERANCE_MS);
        // The row's removal does not prove that the device is closed yet, so this waits for it
        // with a limit instead of looking once.
        EXPECT_TRUE(WaitUntil([id] { return !SimBusIsOpen(id); }, 1000)) << "closed by its worker";
    }
    EXPECT_TRUE(SimMessageBoxes().empty());
    EXPECT_EQ(RowCount(), 0u);

    // Nothing busy any more: the window may close.
    ASSERT_TRUE(SimPressClose());
    EXPECT_TRUE(SimDialogEnded());
}

// The progress column while the job runs: percentages that only grow, shown with the job's states, and
// cleared by the outcome.
TEST_F(UpdateJobTest, ProgressColumnGrowsAndTheOutcomeClearsIt) {
    const uint32_t id = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));

    const std::u16string path = SimBusPath(id);
    std::vector<std::string> progress;
    for (const SimListEvent& event : SimListLog())
        if (event.change == SIM_CELL_SET && event.column == 4 && event.path == path)
            progress.push_back(SimUtf8(event.text));
    // Four is the shortest log that can pass: "", "0%", "100%", "". The check also keeps the reads
    // at 1 and at size - 2 within the vector.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), "") << "a ready row shows no progress";
    EXPECT_EQ(progress[1], "0%");
    EXPECT_EQ(progress.back(), "") << "the outcome clears the percentage";
    EXPECT_EQ(progress[progress.size() - 2], "100%");
    // Starting at -1 lets "0%" pass the strict comparison.
    int last = -1;
    // The first and last entries are left out because they are empty and std::stoi throws on an
    // empty string. On the others it stops at the percent sign, so "40%" gives 40. Strict growth
    // also means that the same percentage written twice fails.
    for (size_t i = 1; i + 1 < progress.size(); ++i) {
        const int percent = std::stoi(progress[i]);
        EXPECT_GT(percent, last);
        last = percent;
    }
}

struct ImageSizeCase {
    const char* name;
    uint32_t size;
    bool succeeds;
};

// The cases sit on both sides of each limit: 0 and 1 at the bottom, MAX_IMAGE_SIZE and one more at
// the top.
const ImageSizeCase IMAGE_SIZE_CASES[] = {
    {"one byte", 1, true},
    {"largest accepted", MAX_IMAGE_SIZE, true},
    {"one byte too many", MAX_IMAGE_SIZE + 1, false},
    {"empty", 0, false},
};

// Pairs a size with a flag for provisioning, so four sizes in two modes make eight runs.
class ImageSizeTest : public UpdateJobTest, public ::testing::WithParamInterface<std::tuple<ImageSizeCase, bool>> {};

TEST_P(ImageSizeTest, ImageSizeDecidesBeforeAnyRequest) {
    const ImageSizeCase& test = std::get<0>(GetParam());
    const bool provisioning = std::get<1>(GetParam());
    UseImage(test.size);
    if (provisioning) Provisioning();
    // A refused image gets three devices, so that the number of message boxes can tell one failure
    // per worker from a single shared one. For an accepted size one device is enough.
    const std::vector<uint32_t> ids =
        test.succeeds ? std::vector<uint32_t>{Attach(Leaving())}
                      : std::vector<uint32_t>{Attach(Leaving()), Attach(Leaving()), Attach(Leaving())};
    SimWindowStart();
    ASSERT_TRUE(WaitListed(ids));
    ASSERT_TRUE(SimPressUpdate());
    for (uint32_t id : ids) ASSERT_TRUE(WaitRemoved(id, 60000));

    for (uint32_t id : ids) {
        const std::u16string path = SimBusPath(id);
        const SimDevice device = SimBusDeviceSnapshot(id);
        if (test.succeeds) {
            EXPECT_EQ(CommandRuns(device), ExpectedRuns(provisioning, test.size));
            EXPECT_TRUE(FlashHolds(device, image));
            EXPECT_EQ(StatusesShown(path, JOB_SUCCEEDED).size(), 1u);
            continue;
        }
        // Straight from ready to failed: no request, no 0 % report, no ID taken.
        EXPECT_EQ(FirstVisit(device).size(), 2u) << "only the monitor's two queries";
        const std::vector<std::string> texts = StatusTexts(path);
        // The first two texts are fixed and more may follow. "Update failed." in second place
        // rules out a started or erasing state in between.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[0], "Ready for update");
        EXPECT_EQ(texts[1], "Update failed.");
        EXPECT_TRUE(StatusesShown(path, JOB_STARTED).empty());
    }
    if (!test.succeeds) {
        EXPECT_EQ(SimMessageBoxes().size(), ids.size()) << "each worker shows its own failure";
        // The counter still stands at its starting value even in the provisioning runs, where a
        // job that gets further takes an ID. With no ID taken there is nothing to store, hence no
        // registry write.
        EXPECT_EQ(NextTxid.load(), 1000u);
        EXPECT_EQ(SimRegistryWriteCount(), 0u);
    }
}

// GoogleTest needs unique names within a suite. Each size occurs in two runs, so the mode is
// appended to keep them apart.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeTest, ::testing::Combine(::testing::ValuesIn(IMAGE_SIZE_CASES), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ImageSizeCase, bool>>& info) { return TestName(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_provisioning" : "_normal"); });

// Observes the success as the row shows it: how many CMD_RELEASE the device had received by then.
std::atomic<uint32_t> ObservedDevice{0};
// -1 means that the success text was not seen, so a missed event cannot pass for the expected
// count of 0.
std::atomic<int> ReleasesAtSuccess{-1};

// Takes the device's snapshot inside the observer call, while the success text is being set.
// Looking after the job would be too late: by then a normal run has counted its release and the
// order could no longer be told.
void WatchSuccess(const SimListEvent& event) {
    if (event.change != SIM_CELL_SET || event.column != 1 || event.text != u"Update was successful.") return;
    ReleasesAtSuccess = int(SimBusDeviceSnapshot(ObservedDevice).commandCounts[CMD_RELEASE]);
}

class ReleaseTest : public UpdateJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReleaseTest, SuccessIsReportedBeforeTheReleaseWhoseWriteMayFail) {
    const bool releaseFails = GetParam();
    SimFaults faults;
    // The unplug is tied to the number of the release request in a normal run with this image, so
    // the requests before it still go through and the release write is the one that fails.
    if (releaseFails) faults.unplugAtRequest = RequestNumber(false, BUILT_IN_IMAGE_SIZE, CMD_RELEASE);
    const uint32_t id = Attach(Leaving(), faults);
    // Both globals outlive a single run, so they are set again here, before the window starts and
    // a job can report success.
    ObservedDevice = id;
    ReleasesAtSuccess = -1;
    SimSetListObserver(WatchSuccess);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));

    EXPECT_EQ(ReleasesAtSuccess.load(), 0);
    const std::u16string path = SimBusPath(id);
    EXPECT_EQ(StatusTexts(path).back(), "Update was successful.");
    EXPECT_TRUE(StatusesShown(path, JOB_FAILED).empty());
    EXPECT_TRUE(SimMessageBoxes().empty());
    // A release whose write failed does not reach the device's count, which is why the failing run
    // expects 0 while its row still ends in success.
    EXPECT_EQ(SimBusDeviceSnapshot(id).commandCounts[CMD_RELEASE], releaseFails ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "release_write_fails" : "release_written"); });

// The job's pauses sit between its steps; the loops' own pauses come on top of them.
struct StepGapCase {
    bool provisioning;
    uint32_t before;  // its last request ...
    uint32_t after;   // ... to this command's first
    // The lower bound for the gap; the test allows up to TOLERANCE_MS more. A value of 0 therefore
    // still demands that the second command follows promptly.
    uint32_t leastMs;
};

// Both modes add up to the same pauses. From erase to write, a normal run shows one gap of
// ERASE_PAUSE_MS + 2 * STEP_PAUSE_MS. With provisioning, CMD_WRITE_SETTINGS splits it into
// ERASE_PAUSE_MS + STEP_PAUSE_MS and a further STEP_PAUSE_MS. The gap from write to checksum is
// split by CMD_SETTINGS_CHECKSUM in the same way.
const StepGapCase STEP_GAP_CASES[] = {
    {false, CMD_READ_SETTINGS, CMD_ERASE, STEP_PAUSE_MS},
    {false, CMD_ERASE, CMD_WRITE, ERASE_PAUSE_MS + 2 * STEP_PAUSE_MS},
    {false, CMD_WRITE, CMD_CHECKSUM, WRITE_PAUSE_MS + 2 * STEP_PAUSE_MS},
    {false, CMD_CHECKSUM, CMD_COMPLETE, CHECKSUM_PAUSE_MS},
    {true, CMD_ERASE_SETTINGS, CMD_ERASE, STEP_PAUSE_MS},
    {true, CMD_ERASE, CMD_WRITE_SETTINGS, ERASE_PAUSE_MS + STEP_PAUSE_MS},
    {true, CMD_WRITE_SETTINGS, CMD_WRITE, STEP_PAUSE_MS},
    {true, CMD_WRITE, CMD_SETTINGS_CHECKSUM, WRITE_PAUSE_MS + STEP_PAUSE_MS},
    {true, CMD_SETTINGS_CHECKSUM, CMD_CHECKSUM, STEP_PAUSE_MS},
    {true, CMD_COMPLETE, CMD_RELEASE, 0},
};

class StepPauseTest : public UpdateJobTest, public ::testing::WithParamInterface<bool> {};

// Runs one job per mode and measures every table row of that mode on its transcript, so a changed
// pause shows up under the pair of commands it separates.
TEST_P(StepPauseTest, StepsArePacedByTheirPauses) {
    const bool provisioning = GetParam();
    if (provisioning) Provisioning();
    const uint32_t id = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));
    const std::vector<SimRequest> transcript = SimBusDeviceSnapshot(id).transcript;
    for (const StepGapCase& test : STEP_GAP_CASES) {
        if (test.provisioning != provisioning) continue;
        SCOPED_TRACE(std::to_string(test.before) + " to " + std::to_string(test.after));
        uint32_t lastBefore = 0;
        uint32_t firstAfter = 0;
        bool seenAfter = false;
        for (const SimRequest& request : transcript) {
            // Commands such as CMD_WRITE can repeat, so the last request of the earlier step and
            // the first of the later one are taken, which leaves out the pauses inside a step.
            // Were the earlier command to come again after the later one, the unsigned difference
            // would wrap and fail the upper bound.
            if (CommandOf(request) == test.before) lastBefore = request.timeMs;
            if (CommandOf(request) == test.after && !seenAfter) {
                firstAfter = request.timeMs;
                seenAfter = true;
            }
        }
        ASSERT_TRUE(seenAfter);
        EXPECT_GE(firstAfter - lastBefore, test.leastMs);
        EXPECT_LE(firstAfter - lastBefore, test.leastMs + TOLERANCE_MS);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StepPauseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "provisioning" : "normal"); });

// ---- the records a job sends ------------------------------------------------------------------------------

// The window as a job's records reach it, without a UI thread: the hook takes each wake on the worker's own
// thread, writes the records down with the time, and answers the copy with the listed entry.
struct JobRecord {
    uint32_t kind;
    // Percentage and state in one word. At percentage 0 the word equals the bare state, which is
    // why an outcome can be compared directly with JOB_SUCCEEDED or JOB_FAILED.
    uint32_t statusWord;
    uint32_t timeMs;
};

std::vector<JobRecord> JobRecords;  // written on the worker's thread, read once it has ended
// Filled by the test before the job starts and handed out by AnswerJob on the worker's thread.
DeviceEntry ListedEntry;

// Writes down every record it is given, then answers just the request for the entry, and only when
// the handle matches. The entry is filled in before answered is set; other records are left as
// they came.
void AnswerJob(EngineRecord* record) {
    JobRecords.push_back(JobRecord{record->kind, record->statusWord, GetTicks()});
    if (record->kind != UM_GET_DEVICE || record->handle != ListedEntry.link.handle) return;
    record->entry = ListedEntry;
    record->answered = true;
}

intptr_t RecordingWindow(uint32_t message, uintptr_t, intptr_t) {
    if (IsEngineMessage(message)) HandleEngineRecords(AnswerJob);
    return 1;
}

struct JobRecordCase {
    const char* name;
    uint32_t silentCommand;  // 0: the job succeeds
    uint32_t outcomeWord;
};

// The failing job stops at the settings read, so both cases share the opening records and differ
// in the outcome and in where the hold starts.
const JobRecordCase JOB_RECORD_CASES[] = {
    {"success", 0, JOB_SUCCEEDED},
    {"failure", CMD_READ_SETTINGS, JOB_FAILED},
};

class JobRecordTest : public UpdateJobTest, public ::testing::WithParamInterface<JobRecordCase> {};

// Its copy first; then 0 % with JOB_STARTED and rising percentages; then the outcome, with percentage 0,
// held 2 s (on failure from the closing of the message) before the removal; then nothing more.
TEST_P(JobRecordTest, AJobAsksForItsEntryReportsItsOutcomeAtZeroPercentAndLetsItsRowGo) {
    const JobRecordCase& test = GetParam();
    SimFaults faults;
    faults.silentCommand = test.silentCommand;
    const uint32_t id = Attach(Leaving(), faults);
    // No window is started here, so no monitor finds the device. The test does the finding itself,
    // starting from a fresh entry because the global keeps what the previous case left in it.
    ListedEntry = DeviceEntry();
    HidInterfaceList* list = nullptr;
    ASSERT_TRUE(HidListInterfaces(&list));
    uint32_t foundIndex = 0;
    const bool found = FindDeviceIn(list, &ListedEntry.link, ListedEntry.path, 0, &foundIndex);
    // Released before the result is asserted: a failed ASSERT returns from the test at once and
    // would leave the list unreleased.
    HidReleaseInterfaces(list);
    ASSERT_TRUE(found);
    ListedEntry.link.sequence = 2;  // as the monitor's two queries leave it
    JobRecords.clear();
    // The hook has to be in place before the job starts, because the job's first act is to ask for
    // its entry and only the hook can answer.
    SimSetMessageHook(RecordingWindow);
    ASSERT_TRUE(StartUpdateJob(ListedEntry.link.handle));
    // Waiting for the worker to end makes it fine to read JobRecords without a lock, and keeps the
    // hook installed until the last record has come.
    WaitForRunningJobs();
    SimSetMessageHook(nullptr);

    // The shortest valid run has four records: the request for the entry, 0 % with JOB_STARTED,
    // the outcome and the removal.
    ASSERT_GE(JobRecords.size(), 4u);
    EXPECT_EQ(JobRecords.front().kind, UM_GET_DEVICE);
    EXPECT_EQ(JobRecords[1].kind, UM_SET_STATUS);
    EXPECT_EQ(JobRecords[1].statusWord, StatusWord(0, JOB_STARTED));
    const JobRecord& outcome = JobRecords[JobRecords.size() - 2];
    EXPECT_EQ(outcome.kind, UM_SET_STATUS);
    EXPECT_EQ(outcome.statusWord, test.outcomeWord) << "an outcome carries percentage 0";
    // Covers the records between the 0 % report and the outcome. Record 2 is compared with the 0 %
    // of record 1, so it must already be above 0. With just four records the loop does not run.
    for (size_t i = 2; i + 2 < JobRecords.size(); ++i) {
        EXPECT_EQ(JobRecords[i].kind, UM_SET_STATUS);
        EXPECT_GT(StatusPercent(JobRecords[i].statusWord), StatusPercent(JobRecords[i - 1].statusWord));
    }
    const JobRecord& removal = JobRecords.back();
    EXPECT_EQ(removal.kind, UM_REMOVE_DEVICE);
    const uint32_t holdFrom = test.silentCommand ? SimMessageBoxes().at(0).closedMs : outcome.timeMs;
    EXPECT_GE(removal.timeMs - holdFrom, OUTCOME_HOLD_MS);
    EXPECT_LE(removal.timeMs - holdFrom, OUTCOME_HOLD_MS + TOLERANCE_MS);
    EXPECT_FALSE(SimBusIsOpen(id)) << "closed by its worker";
    EXPECT_EQ(SequenceOf(SimBusDeviceSnapshot(id).transcript.at(0)), 3u) << "the job continues the copy's numbering";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, JobRecordTest, ::testing::ValuesIn(JOB_RECORD_CASES),
                         [](const ::testing::TestParamInfo<JobRecordCase>& info) { return TestName(info.param.name); });

// ---- provisioning -----------------------------------------------------------------------------------------

std::vector<uint8_t> SettingsPayload(const SimDevice& device) {
    return std::vector<uint8_t>(device.settings.begin(), device.settings.begin() + SETTINGS_PAYLOAD_SIZE);
}

// The expectation comes from BuildSettingsRecord itself, so a match shows that the record reached
// the device intact; it does not test the record's layout.
std::vector<uint8_t> ExpectedPayload(uint32_t txid) {
    SettingsRecord record;
    BuildSettingsRecord(&record, txid);
    return std::vector<uint8_t>(record.bytes, record.bytes + SETTINGS_PAYLOAD_SIZE);
}

struct ProvisioningCase {
    const char* name;
    const char16_t* companyTyped;  // null: leave the field as shown
    bool hops32;
    // The code as stored in 16 bits, which may differ from what was typed: 70000 - 65536 = 4464.
    uint16_t company;
};

const ProvisioningCase PROVISIONING_CASES[] = {
    {"defaults: company 1, 16 hops", nullptr, false, 1},
    {"typed company code, 32 hops", u"70000", true, 4464},
};

class ProvisioningCaseTest : public UpdateJobTest, public ::testing::WithParamInterface<ProvisioningCase> {};

TEST_P(ProvisioningCaseTest, ProvisioningGivesEachDeviceItsOwnConsecutiveIdentity) {
    const ProvisioningCase& test = GetParam();
    Provisioning();
    const std::vector<uint32_t> ids = {Attach(Leaving()), Attach(Leaving()), Attach(Leaving())};
    SimWindowStart();
    // Read before anything is typed, so these are the values the window starts with. The choices
    // below go in before Update is pressed, so that the jobs work with them.
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");
    EXPECT_EQ(SimFieldText(IDC_COMPANY_CODE), u"1");
    ASSERT_TRUE(WaitListed(ids));
    if (test.companyTyped) SimTypeIntoField(IDC_COMPANY_CODE, test.companyTyped);
    if (test.hops32) SimSetChecked(IDC_HOPS32, true);
    ASSERT_TRUE(SimPressUpdate());
    for (uint32_t id : ids) ASSERT_TRUE(WaitRemoved(id));

    EXPECT_EQ(CompanyCode.load(), test.company);
    EXPECT_EQ(Use32Hops.load(), test.hops32);
    // The jobs run in parallel, so which device gets which ID is not fixed. A set compares without
    // order and also exposes a duplicate: two devices with 1000 would leave fewer than three
    // members.
    std::set<uint32_t> given;
    for (uint32_t id : ids) {
        const SimDevice device = SimBusDeviceSnapshot(id);
        EXPECT_EQ(CommandRuns(device), ExpectedRuns(true, BUILT_IN_IMAGE_SIZE));
        EXPECT_TRUE(FlashHolds(device, image));
        // The ID is read back from the first four bytes of the settings the device stored, and the
        // expected record is then built from that ID.
        const uint32_t txid = GetLe32(device.settings.data());
        given.insert(txid);
        EXPECT_EQ(SettingsPayload(device), ExpectedPayload(txid));

        // The settings answer seeds the image checksum, so the check covers record and image together.
        SettingsRecord record;
        BuildSettingsRecord(&record, txid);
        for (const SimRequest& request : device.transcript) {
            if (CommandOf(request) != CMD_CHECKSUM) continue;
            EXPECT_EQ(GetLe32(request.bytes.data() + CHECKSUM_AT), SettingsChecksum(&record));
            // Just the first checksum request is compared, as that is the one carrying the seed
            // taken from the settings answer.
            break;
        }
        EXPECT_EQ(StatusesShown(SimBusPath(id), JOB_SUCCEEDED).size(), 1u);
    }
    EXPECT_EQ(given, (std::set<uint32_t>{1000, 1001, 1002}));
    // Three IDs from 1000 on leave 1003 as the next. The counter, the registry value and the field
    // must agree, or a later start could hand out an ID already given.
    EXPECT_EQ(NextTxid.load(), 1003u);
    uint32_t stored = 0;
    ASSERT_TRUE(SimRegistryGetDword(&stored));
    EXPECT_EQ(stored, 1003u);
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1003") << "the field shows the ID the next device gets";
}

INSTANTIATE_TEST_SUITE_P(Choices, ProvisioningCaseTest, ::testing::ValuesIn(PROVISIONING_CASES),
                         [](const ::testing::TestParamInfo<ProvisioningCase>& info) { return TestName(info.param.name); });

// A wrong settings checksum is noticed only after the image is written, because that check comes
// between the last write and the image checksum. The test pins this order: full flash, the
// settings check as last request, no image checksum.
TEST_F(UpdateJobTest, SettingsMismatchFailsAfterTheImageBeforeAnyImageChecksum) {
    Provisioning();
    SimFaults faults;
    faults.wrongChecksumCommand = CMD_SETTINGS_CHECKSUM;
    const uint32_t id = Attach(Leaving(), faults);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));

    const SimDevice device = SimBusDeviceSnapshot(id);
    EXPECT_EQ(device.commandCounts[CMD_WRITE], WriteRequests(BUILT_IN_IMAGE_SIZE));
    EXPECT_TRUE(FlashHolds(device, image));
    EXPECT_EQ(CommandOf(FirstVisit(device).back()), CMD_SETTINGS_CHECKSUM);
    EXPECT_EQ(device.commandCounts[CMD_CHECKSUM], 0u);
    EXPECT_EQ(StatusAtRemoval(SimBusPath(id)), "Update failed.");
    // The ID stays spent, and the field moves on to the next one.
    EXPECT_EQ(NextTxid.load(), 1001u);
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1001");
}

}  // namespace
}  // namespace engine
