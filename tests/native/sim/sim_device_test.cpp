/*
 * Sends whole request reports to a simulated device and checks the replies as well as the device's
 * own state: flash, settings, transcript and counters. A Request becomes bytes in Build, goes in
 * through Send, and its replies are drained by TakeAll; Ask joins the three for requests that
 * bring exactly one reply. The fixture gives each test a newly initialised device, and a test that
 * needs another configuration calls SimDeviceInit again. Fault tests set the faults after that
 * initialisation and before their first request.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"
#include "common/report.h"
#include "sim/sim_device.h"

namespace {

// The tests fill this by position, so the order of the fields matters: {1, 8, 0, 0, 0, data} has
// to spell out offset, length and checksum to reach data.
struct Request {
    uint32_t sequence;
    uint32_t command;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t checksum = 0;
    std::vector<uint8_t> data = {};
};

// The length field is taken as given and not derived from data, which lets a test send a length
// that disagrees with its bytes. The data must fit between DATA_AT and the end of the report,
// because std::copy does not check.
std::vector<uint8_t> Build(const Request& request) {
    std::vector<uint8_t> report(REPORT_SIZE, 0);
    PutLe32(&report[SEQUENCE_AT], request.sequence);
    PutLe32(&report[COMMAND_AT], request.command);
    PutLe32(&report[OFFSET_AT], request.offset);
    PutLe32(&report[LENGTH_AT], request.length);
    PutLe32(&report[CHECKSUM_AT], request.checksum);
    std::copy(request.data.begin(), request.data.end(), report.begin() + DATA_AT);
    return report;
}

// Returns what the device reports about taking the request; the tests expect false once it has
// left the bus. The time matters only to tests that look at the transcript, so it defaults to 0.
bool Send(SimDevice& device, const Request& request, uint32_t nowMs = 0) {
    const std::vector<uint8_t> report = Build(request);
    return SimDeviceReceive(device, report.data(), uint32_t(report.size()), nowMs);
}

// Leaves the outbox empty, so that the next count covers only replies to later requests.
std::vector<std::vector<uint8_t>> TakeAll(SimDevice& device) {
    std::vector<std::vector<uint8_t>> replies;
    std::vector<uint8_t> reply;
    while (SimDeviceTakeReply(device, reply)) replies.push_back(reply);
    return replies;
}

// The one reply to a request; fails the test when there is not exactly one.
std::vector<uint8_t> Ask(SimDevice& device, const Request& request) {
    EXPECT_TRUE(Send(device, request));
    auto replies = TakeAll(device);
    EXPECT_EQ(replies.size(), 1u) << "command " << request.command;
    // A zeroed report stands in for a missing reply, so that callers can still read fixed offsets
    // after the failed expectation.
    return replies.empty() ? std::vector<uint8_t>(REPORT_SIZE, 0) : replies[0];
}

std::vector<uint8_t> Pattern(size_t size, uint8_t salt) {
    std::vector<uint8_t> bytes(size);
    // Without the i >> 8 term the bytes would repeat every 256, since 131 * 256 is a multiple of
    // 256, and a chunk written to the wrong place could go unnoticed. With salt 7, byte 0 is 7 and
    // byte 256 is 8.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + salt + (i >> 8));
    return bytes;
}

// Writes `image` into flash with CMD_WRITE chunks of at most 256 bytes.
void Program(SimDevice& device, const std::vector<uint8_t>& image, uint32_t& sequence) {
    // The last chunk may be short: 70000 bytes make 273 chunks of 256 and one of 112. The sequence
    // is a reference so that the caller goes on numbering where this stops.
    for (uint32_t at = 0; at < image.size(); at += 256) {
        const uint32_t chunk = std::min<uint32_t>(256, uint32_t(image.size()) - at);
        Send(device, {++sequence, 5, at, chunk, 0,
                      std::vector<uint8_t>(image.begin() + at, image.begin() + at + chunk)});
    }
}

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { SimDeviceInit(device, SimDeviceConfig()); }
    SimDevice device;
};

TEST_F(SimDeviceTest, StartsErasedAndEmpty) {
    EXPECT_EQ(device.flash, std::vector<uint8_t>(SIM_FLASH_SIZE, SIM_ERASED_BYTE));
    EXPECT_EQ(device.settings, std::vector<uint8_t>(SIM_SETTINGS_SIZE, SIM_ERASED_BYTE));
    EXPECT_TRUE(device.transcript.empty());
    EXPECT_TRUE(device.outbox.empty());
}

TEST_F(SimDeviceTest, RepliesEchoSequenceAndCommandOfTheAnsweredCommands) {
    struct Case {
        uint32_t command;
        bool answered;
    } cases[] = {{1, true}, {3, true},  {5, false}, {6, true},  {7, false}, {8, false},
                 {9, true}, {10, true}, {11, true}, {12, true}, {13, true}, {42, true}};
    // A start near the top of the range puts nonzero values in all four bytes of the number, so a
    // truncated echo would show. The twelve cases end at 0xFFFFFFFC, short of the wrap.
    uint32_t sequence = 0xFFFFFFF0;
    for (const Case& c : cases) {
        // A fresh device for each case keeps the effects of one command, such as the release by 7,
        // away from the next.
        SimDeviceInit(device, SimDeviceConfig());
        ++sequence;
        ASSERT_TRUE(Send(device, {sequence, c.command, 0, 1}));
        const auto replies = TakeAll(device);
        ASSERT_EQ(replies.size(), c.answered ? 1u : 0u) << "command " << c.command;
        if (!c.answered) continue;
        EXPECT_EQ(replies[0].size(), REPORT_SIZE);
        EXPECT_EQ(GetLe32(&replies[0][SEQUENCE_AT]), sequence) << "command " << c.command;
        EXPECT_EQ(GetLe32(&replies[0][COMMAND_AT]), c.command);
    }
}

TEST_F(SimDeviceTest, AnswersItsHardwareAndVersionWords) {
    SimDeviceConfig config;
    // All the bytes differ within each word and the words differ from each other, so swapped words
    // or a wrong byte order cannot pass.
    config.hardwareA = 0x11223344;
    config.hardwareB = 0x55667788;
    config.versionA = 0x99AABBCC;
    config.versionB = 0xDDEEFF00;
    SimDeviceInit(device, config);
    const auto info = Ask(device, {1, 1});
    EXPECT_EQ(GetLe32(&info[25]), 0x11223344u);
    EXPECT_EQ(GetLe32(&info[29]), 0x55667788u);
    const auto version = Ask(device, {2, 9});
    EXPECT_EQ(GetLe32(&version[25]), 0x99AABBCCu);
    EXPECT_EQ(GetLe32(&version[29]), 0xDDEEFF00u);
}

TEST_F(SimDeviceTest, ImageChecksumAnswersChainLikeCrc32Update) {
    // 70000 bytes need two checksum requests, one of 65536 and one of 4464, so the chaining is
    // really exercised.
    const std::vector<uint8_t> image = Pattern(70000, 7);
    uint32_t sequence = 0;
    Program(device, image, sequence);
    ASSERT_TRUE(std::equal(image.begin(), image.end(), device.flash.begin()));
    for (uint32_t seed : {0xFFFFFFFFu, 0x12345678u}) {
        uint32_t chained = seed;
        for (uint32_t at = 0; at < image.size(); at += 65536) {
            const uint32_t chunk = std::min<uint32_t>(65536, uint32_t(image.size()) - at);
            // Each answer becomes the seed of the next request. The temporary reply lives until
            // the end of the full expression, so GetLe32 reads it in time.
            chained = GetLe32(&Ask(device, {++sequence, 6, at, chunk, chained})[CHECKSUM_AT]);
        }
        EXPECT_EQ(chained, Crc32Update(seed, image.data(), uint32_t(image.size()))) << "seed " << seed;
    }
}

TEST_F(SimDeviceTest, EraseClearsExactlyOneBlockAndAnswersOutOfRangeOffsets) {
    uint32_t sequence = 0;
    // Flash is filled with zeros first, so that an erased byte stands out as 0xFF.
    Program(device, std::vector<uint8_t>(SIM_FLASH_SIZE, 0x00), sequence);
    const uint32_t last = SIM_FLASH_SIZE - SIM_ERASE_BLOCK;
    Ask(device, {++sequence, 3, 2048});
    Ask(device, {++sequence, 3, last});
    Ask(device, {++sequence, 3, last + 1});   // past the end: answered, nothing erased
    // Adding a block of 2048 to this offset wraps to 0 in 32 bits, so a range check on the plain
    // sum would let it through.
    Ask(device, {++sequence, 3, 0xFFFFF800});
    // These are the bytes just outside the two erased blocks, and the next loop takes the first
    // and last bytes inside them. Byte 0 also shows that the wrapping offset erased nothing at the
    // start.
    for (uint32_t at : {0u, 2047u, 4096u, last - 1}) EXPECT_EQ(device.flash[at], 0x00) << "byte " << at;
    for (uint32_t at : {2048u, 4095u, last, SIM_FLASH_SIZE - 1}) EXPECT_EQ(device.flash[at], 0xFF) << "byte " << at;
}

TEST_F(SimDeviceTest, WriteProgramsLikeFlashAndIgnoresBadRanges) {
    uint32_t sequence = 0;
    Send(device, {++sequence, 5, 100, 2, 0, {0x0F, 0xF0}});
    Send(device, {++sequence, 5, 100, 2, 0, {0x3C, 0x3C}});  // not erased in between: bits only clear
    // Programming acts as a bitwise AND: 0x0F & 0x3C is 0x0C, and 0xF0 & 0x3C is 0x30.
    EXPECT_EQ(device.flash[100], 0x0C);
    EXPECT_EQ(device.flash[101], 0x30);
    // In turn: no bytes, one byte more than a chunk may hold, a range one byte past the end, and
    // an offset whose sum with the length wraps to 1.
    const struct {
        uint32_t offset, length;
    } ignored[] = {{200, 0}, {200, 257}, {SIM_FLASH_SIZE - 1, 2}, {0xFFFFFFFF, 2}};
    // The data is all zeros, so a write that got through would clear bits in erased flash and show
    // in the full comparison below.
    for (const auto& bad : ignored) Send(device, {++sequence, 5, bad.offset, bad.length, 0, std::vector<uint8_t>(256, 0)});
    Send(device, {++sequence, 5, SIM_FLASH_SIZE - 1, 1, 0, {0x00}});  // the very last byte is writable
    std::vector<uint8_t> expected(SIM_FLASH_SIZE, 0xFF);
    expected[100] = 0x0C;
    expected[101] = 0x30;
    expected[SIM_FLASH_SIZE - 1] = 0x00;
    EXPECT_EQ(device.flash, expected);
}

TEST_F(SimDeviceTest, SettingsAreWrittenReadErasedAndChecksummed) {
    std::vector<uint8_t> payload = Pattern(40, 3);
    std::vector<uint8_t> data = payload;
    data.resize(256, 0x00);  // bytes past the payload never reach the block
    // The length is sent as 0 and the block is written all the same, so the number of bytes stored
    // does not come from that field.
    Send(device, {1, 8, 0, 0, 0, data});
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), device.settings.begin()));
    EXPECT_EQ(device.settings[40], 0xFF);

    const auto read = Ask(device, {2, 12});
    // The block's 40 bytes start at byte 25 of the reply, hence the end at 65.
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 25, read.begin() + 65), payload);

    // The length counts here: the sum covers the first 38 of the 40 bytes, starting from the seed
    // in the checksum field.
    const auto sum = Ask(device, {3, 10, 0, 38, 0xFFFFFFFF});
    EXPECT_EQ(GetLe32(&sum[CHECKSUM_AT]), Crc32Update(0xFFFFFFFF, payload.data(), 38));

    Ask(device, {4, 11});
    EXPECT_EQ(device.settings, std::vector<uint8_t>(SIM_SETTINGS_SIZE, SIM_ERASED_BYTE));
}

TEST_F(SimDeviceTest, TranscriptKeepsEveryRequestWithItsTime) {
    Send(device, {1, 1}, 100);
    Send(device, {2, 5, 0, 1, 0, {0xAB}}, 0xFFFFFFFF);
    ASSERT_EQ(device.transcript.size(), 2u);
    EXPECT_EQ(device.transcript[0].timeMs, 100u);
    EXPECT_EQ(device.transcript[1].timeMs, 0xFFFFFFFFu);
    EXPECT_EQ(device.transcript[1].bytes, Build({2, 5, 0, 1, 0, {0xAB}}));
    EXPECT_EQ(device.requestsReceived, 2u);
    EXPECT_EQ(device.commandCounts[1], 1u);
    EXPECT_EQ(device.commandCounts[5], 1u);
}

TEST_F(SimDeviceTest, ReleaseStaysOnTheBusOrLeavesItAsConfigured) {
    for (bool leaves : {false, true}) {
        SimDeviceConfig config;
        config.leaveBusOnRelease = leaves;
        SimDeviceInit(device, config);
        // The release itself is received in both configurations; only the request after it tells
        // them apart.
        EXPECT_TRUE(Send(device, {1, 7}));
        EXPECT_TRUE(device.released);
        EXPECT_EQ(device.unplugged, leaves);
        EXPECT_EQ(Send(device, {2, 1}), !leaves) << "leaves " << leaves;
    }
}

// ---- faults ---------------------------------------------------------------------------------------------

TEST_F(SimDeviceTest, SilentCommandIsAnsweredUntilItsKthOccurrence) {
    device.faults.silentCommand = 3;
    // Occurrences count from 1 and the silence lasts: requests 1 and 2 are answered, 3 and 4 are
    // not.
    device.faults.silentFrom = 3;
    std::vector<size_t> replies;
    for (uint32_t i = 1; i <= 4; ++i) {
        // Ask would fail the test on the silent requests, so the replies are counted by hand.
        Send(device, {i, 3, 0});
        replies.push_back(TakeAll(device).size());
    }
    EXPECT_EQ(replies, (std::vector<size_t>{1, 1, 0, 0}));
    EXPECT_EQ(Ask(device, {5, 1}).size(), REPORT_SIZE);  // other commands still answered
}

TEST_F(SimDeviceTest, UnplugsWhenTheNthRequestArrives) {
    device.faults.unplugAtRequest = 3;
    EXPECT_TRUE(Send(device, {1, 1}));
    EXPECT_TRUE(Send(device, {2, 5, 0, 1}));
    // The request that triggers the unplugging is lost as well, which is why the transcript stops
    // at two entries.
    EXPECT_FALSE(Send(device, {3, 1}));
    EXPECT_TRUE(device.unplugged);
    EXPECT_FALSE(Send(device, {4, 1}));
    EXPECT_EQ(device.transcript.size(), 2u);
}

TEST_F(SimDeviceTest, StaleAndGarbageReportsComeBeforeEachReplyWithOtherSequences) {
    device.faults.staleBeforeReply = 2;
    device.faults.garbageBeforeReply = 3;
    // Sequence 0 is the edge case: no smaller number exists, yet the reports before the reply must
    // still carry a different one.
    for (uint32_t sequence : {1u, 0u, 77u}) {
        Send(device, {sequence, 13});
        const auto replies = TakeAll(device);
        // Two stale reports, three of garbage and the real reply, which comes last.
        ASSERT_EQ(replies.size(), 6u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(replies[i].size(), REPORT_SIZE);
            EXPECT_NE(GetLe32(&replies[i][SEQUENCE_AT]), sequence) << "report " << i;
        }
        EXPECT_EQ(GetLe32(&replies[5][SEQUENCE_AT]), sequence);
        EXPECT_NE(replies[2], replies[3]) << "garbage differs from report to report";
    }
    Send(device, {9, 5, 0, 1});  // a command without reply brings no noise either
    EXPECT_TRUE(TakeAll(device).empty());
}

TEST_F(SimDeviceTest, GarbageIsTheSameForTheSameHistory) {
    SimDevice other;
    SimDeviceInit(other, SimDeviceConfig());
    // Both devices get the same configuration, faults and request, so any difference in the
    // replies would come from something outside their history.
    device.faults.garbageBeforeReply = other.faults.garbageBeforeReply = 2;
    Send(device, {1, 1});
    Send(other, {1, 1});
    EXPECT_EQ(TakeAll(device), TakeAll(other));
}

TEST_F(SimDeviceTest, ShortReplyAndWrongChecksumHitOnlyTheirCommand) {
    device.faults.shortReplyCommand = 12;
    device.faults.wrongChecksumCommand = 10;
    // Only the size is checked, as a short report may end before the fields that other tests read.
    EXPECT_LT(Ask(device, {1, 12}).size(), REPORT_SIZE);
    EXPECT_EQ(Ask(device, {2, 1}).size(), REPORT_SIZE);
    // Settings and flash are both still erased, so 38 bytes of either give the same checksum. That
    // lets command 6 serve as the unaffected counterpart of command 10, whose answer has its
    // lowest bit flipped.
    const uint32_t right = Crc32Update(0xFFFFFFFF, device.settings.data(), 38);
    EXPECT_EQ(GetLe32(&Ask(device, {3, 10, 0, 38, 0xFFFFFFFF})[CHECKSUM_AT]), right ^ 1);
    EXPECT_EQ(GetLe32(&Ask(device, {4, 6, 0, 38, 0xFFFFFFFF})[CHECKSUM_AT]), right);  // same bytes, other command
}

TEST_F(SimDeviceTest, CanAnswerTheCommandsThatNeedNoReply) {
    device.faults.answerNoReplyCommands = true;
    // The command doubles as the sequence number. The release, 7, comes last because a device
    // configured to leave the bus would take nothing after it.
    for (uint32_t command : {5u, 8u, 7u}) {
        const auto reply = Ask(device, {command, command, 0, 1});
        EXPECT_EQ(GetLe32(&reply[SEQUENCE_AT]), command);
    }
}

}  // namespace
