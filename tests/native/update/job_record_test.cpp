// The result record as a job keeps it: which lines a job writes, and where they fall among the ID hand-out,
// the requests on the wire, the row's statuses and the boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "provision/transmitter_identity.h"
#include "test_names.h"
#include "trace_text.h"
#include "update/update_job.h"

namespace engine {
namespace {

using trace::Repeat;

constexpr uint32_t JOB_WAIT_MS = 120000;

// The columns a line is judged by here; the format of each field is judged with the line itself.
struct RecordedLine {
    std::string mode;
    std::string txid;
    std::string company;
    std::string hops;
    std::string event;
    std::string failedStep;
    std::string duration;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

// The record's lines after its header; a line without its CRLF or of another column count fails the test.
std::vector<RecordedLine> RecordedLines() {
    const std::string content = SimRecordFileContent();
    std::vector<RecordedLine> lines;
    size_t at = 0;
    bool header = true;
    while (at < content.size()) {
        const size_t end = content.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "every line ends in CRLF";
        if (end == std::string::npos) break;
        const std::string line = content.substr(at, end - at);
        at = end + 2;
        if (header) {
            EXPECT_EQ(line + "\r\n", RESULTS_HEADER);
            header = false;
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        EXPECT_EQ(f.size(), 13u) << line;
        if (f.size() != 13) continue;
        lines.push_back(RecordedLine{f[2], f[7], f[8], f[9], f[10], f[11], f[12]});
    }
    return lines;
}

// "txid event failed_step", with "timed" when the line has a duration.
std::string Summary(const RecordedLine& line) {
    return line.txid + " " + line.event + " " + line.failedStep + (line.duration.empty() ? "" : " timed");
}

std::vector<std::string> Summaries() {
    std::vector<std::string> summaries;
    for (const RecordedLine& line : RecordedLines()) summaries.push_back(Summary(line));
    return summaries;
}

enum FileAtStart { NO_FILE, FILE_KEPT, FILE_HELD, STARTED_REFUSED };

// The 17,544-byte image: 9 erase blocks, 69 write chunks, one checksum chunk.
const std::string ERASES = Repeat("erase pause25", 9);
const std::string WRITES = Repeat("write pause25", 69);
const std::string NORMAL_TO_CHECKSUM =
    "started read-settings pause20 " + ERASES + " pause20 pause20 " + WRITES + " pause20 pause20 checksum";
const std::string PROVISIONING_TO_CHECKSUM = "started erase-settings pause20 " + ERASES + " pause20 write-settings pause20 " +
                                             WRITES + " pause20 settings-checksum pause20 checksum";
const std::string FAILED_END = "failed failure pause2000 remove close";

struct RecordOrderCase {
    const char* name;
    bool provisioning;
    FileAtStart file;
    uint32_t imageSize;
    uint32_t blockLast;  // 0: no block
    uint32_t wrongChecksum;
    std::string worker;  // the worker's trace: "line" a line appended, "line-refused" one the file refused
    std::vector<std::string> lines;
    const char16_t* box;  // the start of the one box shown, or null for none
};

const RecordOrderCase RECORD_ORDER_CASES[] = {
    {"no record kept", true, NO_FILE, BUILT_IN_IMAGE_SIZE, 0, 0,
     "get-device store1001 txid " + PROVISIONING_TO_CHECKSUM + " pause10 complete succeeded release pause2000 remove close",
     {}, nullptr},
    // The started line before the first request: whatever happens after, the record has the job.
    {"normal mode, succeeded", false, FILE_KEPT, BUILT_IN_IMAGE_SIZE, 0, 0,
     "get-device line " + NORMAL_TO_CHECKSUM + " pause10 complete line succeeded release pause2000 remove close",
     {" started ", " succeeded  timed"}, nullptr},
    // In provisioning mode after the hand-out, so that the line names the ID, and before the row shows the
    // ID; the outcome before the row shows it.
    {"provisioning, failed at verification", true, FILE_KEPT, BUILT_IN_IMAGE_SIZE, 0, CMD_CHECKSUM,
     "get-device store1001 line txid " + PROVISIONING_TO_CHECKSUM + " pause10 line " + FAILED_END,
     {"1000 started ", "1000 failed verify timed"}, u"Update failed."},
    {"provisioning, the block's last ID", true, FILE_KEPT, BUILT_IN_IMAGE_SIZE, 1000, 0,
     "get-device store1001 line txid " + PROVISIONING_TO_CHECKSUM + " pause10 complete line succeeded release pause2000 remove close",
     {"1000 started ", "1000 succeeded  timed"}, nullptr},
    // A refused image takes no ID and sends nothing, and is recorded all the same.
    {"provisioning, image refused", true, FILE_KEPT, 0, 0, 0, "get-device line " + FAILED_END,
     {" failed image"}, u"Update failed."},
    // Nothing taken, nothing sent: nothing to record, and no step to name.
    {"provisioning, block used up", true, FILE_KEPT, BUILT_IN_IMAGE_SIZE, 999, 0, "get-device " + FAILED_END, {},
     u"The ID block of this station is used up: its last transmitter ID, 999, has been given out."},
    // A file that cannot be opened stops the job before it takes an ID.
    {"provisioning, file held without sharing", true, FILE_HELD, BUILT_IN_IMAGE_SIZE, 0, 0, "get-device " + FAILED_END,
     {}, u"Update failed."},
    {"normal mode, file held without sharing", false, FILE_HELD, BUILT_IN_IMAGE_SIZE, 0, 0, "get-device " + FAILED_END,
     {}, u"Update failed."},
    // A started line the file refuses stops the job before it sends anything; the row shows the spent ID.
    {"provisioning, started line refused", true, STARTED_REFUSED, BUILT_IN_IMAGE_SIZE, 0, 0,
     "get-device store1001 line-refused txid " + FAILED_END, {}, u"Update failed."},
};

class RecordOrderTest : public TracedEngineTest, public ::testing::WithParamInterface<RecordOrderCase> {};

TEST_P(RecordOrderTest, LinesFallBetweenTheHandOutTheWireAndTheRow) {
    const RecordOrderCase& c = GetParam();
    if (c.provisioning) Provisioning();
    UseImage(c.imageSize);
    if (c.blockLast != 0) {
        TxidBlockSet = true;
        TxidBlockLast = c.blockLast;
    }
    if (c.file != NO_FILE) SimRecordFilePlace(RESULTS_FILE_NAME);
    LoadResultRecord();
    if (c.file == FILE_HELD) SimRecordFileRefuseOpen(true);
    if (c.file == STARTED_REFUSED) SimRecordFileFailAppends(1);
    SimFaults faults;
    faults.wrongChecksumCommand = c.wrongChecksum;
    EXPECT_EQ(OneJobWorkerTrace(faults, JOB_WAIT_MS), c.worker);
    EXPECT_EQ(Summaries(), c.lines);
    for (const RecordedLine& line : RecordedLines()) {
        EXPECT_EQ(line.mode, c.provisioning ? "provisioning" : "normal");
        const bool identified = !line.txid.empty();
        EXPECT_EQ(line.company, identified ? "1" : "");
        EXPECT_EQ(line.hops, identified ? "16" : "");
    }
    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
        EXPECT_EQ(boxes[0].text.substr(0, std::u16string(c.box).size()), c.box);
    }
    EXPECT_EQ(SimRecordFileOpenHandles(), 0u) << "the job let its handle go";
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordOrderTest, ::testing::ValuesIn(RECORD_ORDER_CASES),
                         [](const ::testing::TestParamInfo<RecordOrderCase>& info) { return TestName(info.param.name); });

// ---- a job cut short ----------------------------------------------------------------------------------

// What the record held when the device had taken its first request, as after a kill at that moment.
std::atomic<uint32_t> WatchedDevice{0};
std::string RecordAtFirstProgress;
std::atomic<uint32_t> RequestsAtFirstProgress{0};

void WatchFirstErase(const SimListEvent& event) {
    if (event.change != SIM_CELL_SET || event.column != 1 || event.text != u"Erasing flash...") return;
    if (RequestsAtFirstProgress != 0) return;
    RecordAtFirstProgress = SimRecordFileContent();
    RequestsAtFirstProgress = SimBusDeviceSnapshot(WatchedDevice).requestsReceived;
}

class CutShortTest : public EngineTest {};

TEST_F(CutShortTest, ADeviceThatHasTakenRequestsHasItsStartedLineAndIdOnDisk) {
    Provisioning();
    NextTxid = 7000;
    SimRecordFilePlace(RESULTS_FILE_NAME);
    LoadResultRecord();
    const uint32_t id = Attach(Leaving());
    WatchedDevice = id;
    RequestsAtFirstProgress = 0;
    SimSetListObserver(WatchFirstErase);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}, JOB_WAIT_MS));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id, JOB_WAIT_MS));
    SimSetListObserver(nullptr);

    ASSERT_GT(RequestsAtFirstProgress.load(), 0u) << "the device had been sent requests";
    const size_t headerEnd = RecordAtFirstProgress.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string started = RecordAtFirstProgress.substr(headerEnd + 2);
    EXPECT_NE(started.find(",7000,1,16,started,,\r\n"), std::string::npos) << started;
    EXPECT_EQ(started.find("succeeded"), std::string::npos);
    EXPECT_EQ(GetLe32(SimBusDeviceSnapshot(id).settings.data()), 7000u) << "the ID the line names is the one sent";
}

// ---- an outcome line the file does not take ---------------------------------------------------------

struct LostLineCase {
    const char* name;
    uint32_t wrongChecksum;
    const char* status;
    std::vector<std::u16string> boxes;  // the start of each box, in order
    const char16_t* lineEnd;
};

const LostLineCase LOST_LINE_CASES[] = {
    {"succeeded", 0, "Update was successful.", {u"This result could not be written"}, u",succeeded,,"},
    // The job's own failure message first, as without a record.
    {"failed", CMD_CHECKSUM, "Update failed.", {u"Update failed.", u"This result could not be written"},
     u",failed,verify,"},
};

class LostLineTest : public EngineTest, public ::testing::WithParamInterface<LostLineCase> {};

TEST_P(LostLineTest, TheRowShowsTheOutcomeAndABoxHoldsTheLine) {
    const LostLineCase& c = GetParam();
    SimRecordFilePlace(RESULTS_FILE_NAME);
    LoadResultRecord();
    SimFaults faults;
    faults.wrongChecksumCommand = c.wrongChecksum;
    const uint32_t id = Attach(Leaving(), faults);
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}, JOB_WAIT_MS));
    SimTraceStart();
    ASSERT_TRUE(SimPressUpdate());
    // The started line goes through; every try of the outcome line fails.
    ASSERT_TRUE(WaitUntil([] { return SimRecordFileContent().find("started") != std::string::npos; }, JOB_WAIT_MS));
    SimRecordFileFailAppends(1000000);
    ASSERT_TRUE(WaitRemoved(id, JOB_WAIT_MS));
    SimTraceStop();

    EXPECT_EQ(StatusTexts(SimBusPath(id)).back(), c.status);
    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text.substr(0, c.boxes[i].size()), c.boxes[i]);
    }
    const std::u16string& lost = boxes.back().text;
    const size_t lineAt = lost.find(u"\r\n\r\n");
    ASSERT_NE(lineAt, std::u16string::npos);
    const std::u16string line = lost.substr(lineAt + 4);
    EXPECT_EQ(line.substr(0, 25), u"2024-05-06T07:08:09.010Z,") << "the whole line, as it would have been written";
    EXPECT_NE(line.find(c.lineEnd), std::u16string::npos);
    EXPECT_EQ(Summaries(), std::vector<std::string>{" started "}) << "the file has only the started line";

    // Tried again for a while before the row shows it, and the box only after.
    const std::vector<SimTraceEvent> events = SimTrace();
    size_t refusals = 0;
    bool statusSeen = false;
    bool refusedAfterStatus = false;
    for (const SimTraceEvent& event : events) {
        if (event.kind == SIM_TRACE_RECORD_LINE && event.value == 0) {
            ++refusals;
            if (statusSeen) refusedAfterStatus = true;
        }
        if (event.kind == SIM_TRACE_STATUS && (event.text == u"Update was successful." || event.text == u"Update failed."))
            statusSeen = true;
    }
    EXPECT_GE(refusals, 2u);
    EXPECT_FALSE(refusedAfterStatus);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LostLineTest, ::testing::ValuesIn(LOST_LINE_CASES),
                         [](const ::testing::TestParamInfo<LostLineCase>& info) { return TestName(info.param.name); });

}  // namespace
}  // namespace engine
