// The result record's lines as a spreadsheet or a script reads them, and how they reach the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/system.h"
#include "sim/platform/digest_sim.h"
#include "sim/platform/record_file_sim.h"
#include "sim/platform/station_sim.h"
#include "sim/platform/system_sim.h"
#include "update/result_record.h"

namespace {

// BUS and BUS_UTF8 spell the same path, one as UTF-16 input and one as the bytes expected in the
// line, so they must be changed together. The path is plain ASCII without a comma, quote or line
// break, so it appears in the expected lines unquoted.
const char16_t BUS[] = u"\\\\?\\hid#vid_284e&pid_802e#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char BUS_UTF8[] = "\\\\?\\hid#vid_284e&pid_802e#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const char DIGEST[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A line of a device that answered the simulated device's words: hardware 1.2.3.4, firmware 2.5.7.
ResultLine BaseLine() {
    // Value-initialised, so the fields not set here (the identity, failed step and duration) start
    // out empty. The B words hold the first two parts of a version and the A words what follows,
    // high half first: 0x00010002 with 0x00030004 reads 1.2.3.4. For the firmware, 0x00020005
    // gives 2.5 and the high half of 0x0007000D gives 7; its low half does not appear in the line.
    ResultLine line = ResultLine();
    line.time = SIM_UTC_TIME;
    line.station = u"LINE3-PC";
    line.bus = BUS;
    line.hardwareA = 0x00030004;
    line.hardwareB = 0x00010002;
    line.versionA = 0x0007000D;
    line.versionB = 0x00020005;
    line.imageSha256 = DIGEST;
    line.event = RECORD_STARTED;
    return line;
}

// The line is taken by value, so a case can build on BaseLine() and nest this inside Outcome()
// without changing a shared line. The identified flag, apart from provisioning, is what fills the
// ID, company and hops columns.
ResultLine Identified(ResultLine line, uint32_t txid, uint16_t company, uint32_t hops) {
    line.provisioning = true;
    line.identified = true;
    line.txid = txid;
    line.companyCode = company;
    line.hops = hops;
    return line;
}

// The event follows from the step: STEP_NONE makes a succeeded line, any other step a failed one.
// Setting timed is what lets the duration be printed; without it the last column stays empty.
ResultLine Outcome(ResultLine line, JobStep failedStep, uint32_t durationMs) {
    line.event = failedStep == STEP_NONE ? RECORD_SUCCEEDED : RECORD_FAILED;
    line.failedStep = failedStep;
    line.timed = true;
    line.durationMs = durationMs;
    return line;
}

// The string is built from the returned length rather than from a terminator, so a refused line,
// with length 0, would compare as an empty string.
std::string Format(const ResultLine& line) {
    char text[RESULT_TEXT_CAPACITY];
    const uint32_t length = FormatResultLine(line, text, sizeof text);
    return std::string(text, length);
}

// ---- the line -------------------------------------------------------------------------------------------

TEST(ResultLineTest, EachFieldInItsColumnAndTheEmptyOnesPerMode) {
    // The strings common and device both end in a comma. The three commas that follow device in a
    // normal line therefore close three empty columns: ID, company code and hops.
    const std::string common = std::string("2024-05-06T07:08:09.010Z,LINE3-PC,");
    const std::string device = std::string(BUS_UTF8) + ",1.2.3.4,2.5.7," + DIGEST + ",";
    ResultLine largest = Outcome(Identified(BaseLine(), 4294967295u, 65535, 32), STEP_NONE, 4294967295u);
    ResultLine noDigest = BaseLine();
    noDigest.imageSha256 = "";
    noDigest.station = u"";
    // Provisioning without identified: the mode column still says provisioning, but the three
    // identity columns stay empty. It is a failed line made without Outcome(), so timed stays
    // false and no duration is printed.
    ResultLine refused = BaseLine();
    refused.provisioning = true;
    refused.event = RECORD_FAILED;
    refused.failedStep = STEP_IMAGE;

    struct Case {
        const char* name;
        ResultLine line;
        std::string expected;
    };
    const Case cases[] = {
        {"normal mode, started", BaseLine(), common + "normal," + device + ",,,started,,\r\n"},
        {"normal mode, succeeded", Outcome(BaseLine(), STEP_NONE, 2085),
         common + "normal," + device + ",,,succeeded,,2085\r\n"},
        {"normal mode, failed", Outcome(BaseLine(), STEP_SETTINGS, 2000),
         common + "normal," + device + ",,,failed,settings,2000\r\n"},
        {"provisioning, started", Identified(BaseLine(), 1000, 1, 16),
         common + "provisioning," + device + "1000,1,16,started,,\r\n"},
        {"provisioning, failed at verification", Outcome(Identified(BaseLine(), 1001, 7, 32), STEP_VERIFY, 2046),
         common + "provisioning," + device + "1001,7,32,failed,verify,2046\r\n"},
        {"provisioning, refused before an ID: no identity, no duration", refused,
         common + "provisioning," + device + ",,,failed,image,\r\n"},
        {"the largest numbers", largest, common + "provisioning," + device + "4294967295,65535,32,succeeded,,4294967295\r\n"},
        {"no station name, no digest", noDigest,
         "2024-05-06T07:08:09.010Z,,normal," + std::string(BUS_UTF8) + ",1.2.3.4,2.5.7,,,,,started,,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.line), c.expected);
    }
}

// STEP_NONE is left out because Outcome() turns it into a success, which names no step.
TEST(ResultLineTest, AFailedLineNamesItsStep) {
    struct Case {
        JobStep step;
        const char* name;
    };
    const Case cases[] = {
        {STEP_IMAGE, "image"},   {STEP_SETTINGS, "settings"}, {STEP_ERASE, "erase"},
        {STEP_PROGRAM, "program"}, {STEP_VERIFY, "verify"},   {STEP_COMPLETE, "complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = Format(Outcome(BaseLine(), c.step, 12));
        // The commas and the line end tie the name to its column: ",failed,erase,12\r\n" matches
        // only if the step stands right after the event and the duration closes the line.
        EXPECT_NE(line.find(std::string(",failed,") + c.name + ",12\r\n"), std::string::npos) << line;
    }
}

TEST(ResultLineTest, TimeIsIso8601InUtcWithMilliseconds) {
    struct Case {
        UtcTime time;
        const char* text;
    };
    const Case cases[] = {
        {{2024, 5, 6, 7, 8, 9, 10}, "2024-05-06T07:08:09.010Z"},
        {{2031, 12, 31, 23, 59, 59, 999}, "2031-12-31T23:59:59.999Z"},
        {{2025, 1, 1, 0, 0, 0, 0}, "2025-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResultLine line = BaseLine();
        line.time = c.time;
        // The time is 24 characters long, so the first 25 take in the comma after it and show that
        // nothing follows the Z. The padding matters: 10 milliseconds must read .010.
        EXPECT_EQ(Format(line).substr(0, 25), std::string(c.text) + ",");
    }
}

// Fields are quoted only where they must be, as RFC 4180 has it, and carried in UTF-8.
TEST(ResultLineTest, TextFieldsAreQuotedWhereTheyMustBeAndCarriedInUtf8) {
    // Each text is expected as the same field in two places, the station column and the bus
    // column, so both must follow the same quoting and encoding. A quote inside a field is doubled
    // and the whole field wrapped. Half a surrogate pair becomes the three bytes EF BF BD, the
    // replacement character, and the text around it is kept.
    struct Case {
        const char* name;
        std::u16string text;
        std::string field;
    };
    const Case cases[] = {
        {"plain", u"LINE3-PC", "LINE3-PC"},
        {"a comma", u"Line 3, left", "\"Line 3, left\""},
        {"a quote", u"the \"red\" one", "\"the \"\"red\"\" one\""},
        {"a line break", u"two\r\nlines", "\"two\r\nlines\""},
        {"a lone line feed", u"a\nb", "\"a\nb\""},
        {"spaces stay as they are", u" padded ", " padded "},
        {"two-byte and three-byte characters", u"\u00c9tape-\u20ac", "\xc3\x89tape-\xe2\x82\xac"},
        {"a character beyond the basic plane", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a surrogate without its partner", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xef\xbf\xbd" "b"},
        {"a trailing high surrogate", std::u16string(u"a") + char16_t(0xDBFF), "a\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultLine station = BaseLine();
        station.station = c.text.c_str();
        EXPECT_EQ(Format(station), "2024-05-06T07:08:09.010Z," + c.field + ",normal," + BUS_UTF8 + ",1.2.3.4,2.5.7," +
                                       DIGEST + ",,,,started,,\r\n");
        ResultLine bus = BaseLine();
        bus.bus = c.text.c_str();
        EXPECT_EQ(Format(bus), "2024-05-06T07:08:09.010Z,LINE3-PC,normal," + c.field + ",1.2.3.4,2.5.7," + DIGEST +
                                   ",,,,started,,\r\n");
    }
}

TEST(ResultLineTest, TheLongestFieldsFitBehindTheHeaderAndATooSmallBufferGetsNothing) {
    // Three bytes is the most that one UTF-16 unit can need in UTF-8, as a surrogate pair takes
    // four bytes for two units. The path of quotes tests the other way a field grows: n quotes
    // become 2n + 2 bytes. One unit of each array size is left for the terminator.
    const std::u16string longestBus(PATH_UNITS - 1, u'\u20ac');        // three bytes each
    const std::u16string quotes(PATH_UNITS - 1, u'"');                  // two bytes each, and two around
    const std::u16string longestStation(STATION_NAME_UNITS - 1, u'\u20ac');
    for (const std::u16string* bus : {&longestBus, &quotes}) {
        ResultLine line = Outcome(Identified(BaseLine(), 4294967295u, 65535, 32), STEP_COMPLETE, 4294967295u);
        line.bus = bus->c_str();
        line.station = longestStation.c_str();
        char text[RESULT_TEXT_CAPACITY];
        // The header and the first line must fit in one buffer together, so the line gets only
        // what the header leaves. The 1 taken off is the header literal's terminator.
        const uint32_t room = RESULT_TEXT_CAPACITY - uint32_t(sizeof RESULTS_HEADER - 1);
        const uint32_t length = FormatResultLine(line, text, room);
        ASSERT_NE(length, 0u) << "the longest line fits";
        // A buffer of exactly the line's length is enough, so the formatter asks for no room for a
        // terminator. One byte less must give 0, not a shortened line.
        EXPECT_EQ(FormatResultLine(line, text, length), length);
        EXPECT_EQ(FormatResultLine(line, text, length - 1), 0u) << "a line is never cut short";
    }
}

// ---- the record's file ----------------------------------------------------------------------------------

const std::vector<uint8_t> IMAGE = {'a', 'b', 'c'};
const char IMAGE_DIGEST[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"

DeviceEntry Device() {
    // The copy below adds no terminator. The path ends properly because the entry starts zeroed
    // and the copy stops at PATH_UNITS - 1 units at the latest.
    DeviceEntry entry = DeviceEntry();
    std::u16string(BUS).copy(entry.path, PATH_UNITS - 1);
    entry.hardwareA = 0x00030004;
    entry.hardwareB = 0x00010002;
    entry.versionA = 0x0007000D;
    entry.versionB = 0x00020005;
    return entry;
}

// Sets the globals before building the record and leaves them set; SetUp puts them back to 1 and
// false for the next test. The 42 and 32 turn up in the provisioning lines behind the ID.
SettingsRecord Identity(uint32_t txid) {
    SettingsRecord settings = SettingsRecord();
    CompanyCode = 42;
    Use32Hops = true;
    BuildSettingsRecord(&settings, txid);
    return settings;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

class ResultRecordTest : public ::testing::Test {
protected:
    // Puts back the globals and simulated parts that these tests change. It does not load the
    // record: each test first places its file, or leaves it out, and then calls LoadResultRecord
    // itself. Tests that loop over cases reset the file again, as this runs once per test.
    void SetUp() override {
        SimClockConfigure(25.0, 0);
        SimRecordFileReset();
        SimStationReset();
        SimFailDigest(false);
        ProvisioningMode = false;
        CompanyCode = 1;
        Use32Hops = false;
        Firmware = FirmwareImage{IMAGE.data(), uint32_t(IMAGE.size())};
    }
    void TearDown() override {
        // The file must be gone before LoadResultRecord below, or the record would stay switched
        // on for the tests that follow.
        SimRecordFileReset();
        SimStationReset();
        SimFailDigest(false);
        LoadResultRecord();  // no file: the record is no longer kept
        Firmware = FirmwareImage{nullptr, 0};
        ProvisioningMode = false;
    }

    // Without an argument this places an empty file, which is not the same as no file: an empty
    // one switches the record on and gets the header.
    static void PlaceFile(const std::string& content = "") { SimRecordFilePlace(RESULTS_FILE_NAME, content); }
};

// Runs from the bus to the digest with no comma at the end, so a normal line continues with four
// commas: one closes the digest and three close the empty identity columns.
const std::string DEVICE_FIELDS = std::string(BUS_UTF8) + ",1.2.3.4,2.5.7," + IMAGE_DIGEST;
// The header as a spreadsheet or a script expects it.
const std::string HEADER_LINE =
    "time_utc,station,mode,bus,hardware_version,software_version,image_sha256,transmitter_id,company_code,hops,event,"
    "failed_step,duration_ms";

// With no file each step still returns true, so a caller that stops on false carries on with its
// job.
TEST_F(ResultRecordTest, WithoutTheFileNothingIsKeptAndJobsWriteNothing) {
    LoadResultRecord();
    EXPECT_FALSE(ResultRecordKept());
    JobRecord record;
    EXPECT_TRUE(OpenJobRecord(&record, Device()));
    EXPECT_TRUE(RecordJobStarted(&record, nullptr));
    EXPECT_TRUE(RecordJobOutcome(&record, STEP_VERIFY));
    CloseJobRecord(&record);
    EXPECT_EQ(SimRecordFileOpenHandles(), 0u);
}

TEST_F(ResultRecordTest, AJobsLinesFollowTheHeaderWhichOnlyAnEmptyFileGets) {
    const std::string earlier = HEADER_LINE + "\r\n" + "2024-01-01T00:00:00.000Z,OTHER,normal,x,1.2.3.4,2.5.7,,,,,started,,\r\n";
    struct Case {
        const char* name;
        std::string before;
        bool provisioning;
        JobStep outcome;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"an empty file, normal mode", "", false, STEP_NONE,
         {HEADER_LINE, "2024-05-06T07:08:09.010Z,LINE3-PC,normal," + DEVICE_FIELDS + ",,,,started,,",
          "2024-05-06T07:08:09.010Z,LINE3-PC,normal," + DEVICE_FIELDS + ",,,,succeeded,,500"}},
        {"a file with lines, provisioning mode", earlier, true, STEP_PROGRAM,
         {"2024-05-06T07:08:09.010Z,LINE3-PC,provisioning," + DEVICE_FIELDS + ",3000,42,32,started,,",
          "2024-05-06T07:08:09.010Z,LINE3-PC,provisioning," + DEVICE_FIELDS + ",3000,42,32,failed,program,500"}},
    };
    // The first case also calls Identity() but passes nullptr, so its line must leave the identity
    // columns empty although the globals then hold 42 and 32. Both lines of a case carry the same
    // time although 500 ms pass between them: the simulated UTC time stands still, and the
    // duration is measured apart from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRecordFileReset();
        PlaceFile(c.before);
        ProvisioningMode = c.provisioning;
        LoadResultRecord();
        ASSERT_TRUE(ResultRecordKept());
        EXPECT_EQ(std::u16string(ResultRecordPath()), std::u16string(SIM_WORKING_FOLDER) + RESULTS_FILE_NAME);

        JobRecord record;
        ASSERT_TRUE(OpenJobRecord(&record, Device()));
        const SettingsRecord settings = Identity(3000);
        ASSERT_TRUE(RecordJobStarted(&record, c.provisioning ? &settings : nullptr));
        // The thread joins the virtual clock only for the sleep, so the 500 ms are virtual time,
        // and leaves it again before the outcome is written.
        SimClockTakePart();
        SleepMs(500);
        SimClockStandAside();
        ASSERT_TRUE(RecordJobOutcome(&record, c.outcome));
        CloseJobRecord(&record);

        const std::string content = SimRecordFileContent();
        ASSERT_GE(content.size(), c.before.size());
        EXPECT_EQ(content.substr(0, c.before.size()), c.before) << "what was there stays";
        const std::string added = content.substr(c.before.size());
        // The duration is the virtual clock's, which a busy host may stretch a little.
        const size_t lastComma = added.rfind(',');
        ASSERT_NE(lastComma, std::string::npos);
        // The number is read from behind the last comma and the conversion stops at the line end,
        // so "500\r\n" gives 500.
        const uint32_t duration = uint32_t(std::stoul(added.substr(lastComma + 1)));
        EXPECT_GE(duration, 500u);
        EXPECT_LE(duration, 900u);
        // The duration may vary, so both sides are compared without it. The expected text ends in
        // "500\r\n", and taking off those five characters leaves the comma before it, just where
        // the other side is cut.
        EXPECT_EQ(added.substr(0, lastComma + 1), Lines(c.added).substr(0, Lines(c.added).size() - 5));
        EXPECT_EQ(SimRecordFileOpenHandles(), 0u);
    }
}

TEST_F(ResultRecordTest, TheStationAndTheImageDigestAreTakenAtStartUp) {
    struct Case {
        const char* name;
        std::u16string station;
        bool digestFails;
        std::string fields;  // station, mode, ..., digest
    };
    const Case cases[] = {
        {"both known", u"PACK-07", false, "PACK-07,normal," + DEVICE_FIELDS},
        {"neither can be had", u"", true, ",normal," + std::string(BUS_UTF8) + ",1.2.3.4,2.5.7,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRecordFileReset();
        PlaceFile();
        SimSetStationName(c.station);
        SimFailDigest(c.digestFails);
        // Both simulated sources are set before this call, which takes them up for the lines to
        // come. A missing name or digest leaves its column empty and does not stop the record from
        // being kept.
        LoadResultRecord();
        SimSetStationName(u"LATER");  // taken once, not per line
        JobRecord record;
        ASSERT_TRUE(OpenJobRecord(&record, Device()));
        ASSERT_TRUE(RecordJobStarted(&record, nullptr));
        CloseJobRecord(&record);
        EXPECT_EQ(SimRecordFileContent(), Lines({HEADER_LINE, "2024-05-06T07:08:09.010Z," + c.fields + ",,,,started,,"}));
    }
}

TEST_F(ResultRecordTest, AFileHeldWithoutSharingCannotBeOpenedForAJob) {
    PlaceFile();
    LoadResultRecord();
    // Refused only after loading, so the record is already being kept. Opening then has to return
    // false, unlike the case without a file, where it returns true and writes nothing.
    SimRecordFileRefuseOpen(true);
    JobRecord record;
    EXPECT_FALSE(OpenJobRecord(&record, Device()));
    EXPECT_EQ(SimRecordFileOpenHandles(), 0u);
    EXPECT_EQ(SimRecordFileContent(), "");
}

TEST_F(ResultRecordTest, AStartedLineThatCannotBeAppendedIsReportedAndLeavesNothing) {
    PlaceFile();
    LoadResultRecord();
    JobRecord record;
    ASSERT_TRUE(OpenJobRecord(&record, Device()));
    // Only one append fails, so a second try would have succeeded. The false below shows that a
    // started line is not tried again, and the empty file shows that no header is left behind
    // without its line.
    SimRecordFileFailAppends(1);
    EXPECT_FALSE(RecordJobStarted(&record, nullptr));
    CloseJobRecord(&record);
    EXPECT_EQ(SimRecordFileContent(), "");
}

// An outcome line is tried again for a while; whether it gets through or not, it is written at most once.
TEST_F(ResultRecordTest, AnOutcomeLineIsTriedAgainForAWhile) {
    struct Case {
        const char* name;
        uint32_t failingAppends;
        bool written;
        uint32_t leastWaitMs;
    };
    // Three failed appends mean three pauses before the fourth try succeeds. The 1000 failures
    // stand for more tries than the retry time allows, so that case ends by time and not by count.
    const Case cases[] = {
        {"through at the fourth try", 3, true, 3 * RECORD_RETRY_PAUSE_MS},
        {"never through", 1000, false, RECORD_RETRY_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRecordFileReset();
        PlaceFile();
        LoadResultRecord();
        JobRecord record;
        ASSERT_TRUE(OpenJobRecord(&record, Device()));
        ASSERT_TRUE(RecordJobStarted(&record, nullptr));
        const std::string afterStart = SimRecordFileContent();

        // Armed after the started line is in the file, so that only the outcome's appends fail.
        SimRecordFileFailAppends(c.failingAppends);
        SimClockTakePart();
        const uint32_t before = GetTicks();
        EXPECT_EQ(RecordJobOutcome(&record, STEP_ERASE), c.written);
        const uint32_t waited = GetTicks() - before;
        SimClockStandAside();
        CloseJobRecord(&record);

        EXPECT_GE(waited, c.leastWaitMs);
        // One pause is allowed on top of the retry time, for a pause that begins just before that
        // time is up.
        EXPECT_LE(waited, RECORD_RETRY_MS + RECORD_RETRY_PAUSE_MS) << "the job is not held long";
        const std::string content = SimRecordFileContent();
        const std::string outcome = content.substr(afterStart.size());
        char16_t text[RESULT_TEXT_CAPACITY];
        // The line can still be read from the record after it is closed, and whether or not the
        // file took it.
        JobRecordLineText(&record, text, RESULT_TEXT_CAPACITY);
        const std::u16string line = text;
        EXPECT_EQ(line.substr(0, 25), u"2024-05-06T07:08:09.010Z,");
        EXPECT_NE(line.find(u",failed,erase,"), std::u16string::npos);
        if (c.written) {
            // The file holds UTF-8 bytes and the text UTF-16 units, but this line is all ASCII, so
            // the sizes can be compared. The 2 is the line break, which the text lacks; a line
            // written twice would be longer.
            EXPECT_EQ(outcome.size(), line.size() + 2) << "one line: " << outcome;
        } else {
            EXPECT_EQ(outcome, "");
        }
    }
}

// The message that holds a line the file did not take shows it as it would have been written.
TEST_F(ResultRecordTest, TheLineForAMessageIsTheLineAsUtf16) {
    PlaceFile();
    SimSetStationName(u"\u0141\u00f3d\u017a-\U0001F600");
    LoadResultRecord();
    JobRecord record;
    ASSERT_TRUE(OpenJobRecord(&record, Device()));
    ASSERT_TRUE(RecordJobStarted(&record, nullptr));
    CloseJobRecord(&record);

    // The digest is widened character by character from its 64 hex digits, without the terminator.
    // There is no line break at the end, unlike in the file.
    const std::u16string expected = u"2024-05-06T07:08:09.010Z,\u0141\u00f3d\u017a-\U0001F600,normal," +
                                    std::u16string(BUS) + u",1.2.3.4,2.5.7," +
                                    std::u16string(IMAGE_DIGEST, IMAGE_DIGEST + 64) + u",,,,started,,";
    char16_t text[RESULT_TEXT_CAPACITY];
    JobRecordLineText(&record, text, RESULT_TEXT_CAPACITY);
    EXPECT_EQ(std::u16string(text), expected);
    // A small buffer gets what fits, terminated, and never half a surrogate pair.
    const size_t pairAt = expected.find(u"\U0001F600");
    char16_t small[RESULT_TEXT_CAPACITY];
    // The pair starts at unit 30, after 25 units of time and comma and 5 of the name. A capacity
    // of 32 holds 31 units and the terminator, which would split the pair, so only 30 are kept. A
    // capacity of 33 has room for all 32.
    JobRecordLineText(&record, small, uint32_t(pairAt + 2));
    EXPECT_EQ(std::u16string(small), expected.substr(0, pairAt));
    JobRecordLineText(&record, small, uint32_t(pairAt + 3));
    EXPECT_EQ(std::u16string(small), expected.substr(0, pairAt + 2));
}

}  // namespace
