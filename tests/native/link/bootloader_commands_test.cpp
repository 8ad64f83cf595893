/*
 * Checks what the image loops and single commands put on the wire, and what they make of the
 * replies, against a simulated bootloader device. The fixture's Attach gives a fresh device and a
 * link at sequence 0, so a test can predict a whole request, its number included, and compare it
 * with the device's transcript. RunLoops drives erase, program and checksum in that order and
 * returns a Run with results, clock readings and progress logs. Other tests make the device fall
 * silent, unplug or answer too much, to pin down where a command stops and which reply it takes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "link/bootloader_commands.h"
#include "link/report_exchange.h"
#include "link_fixture.h"

namespace {

// Neither 0 nor 0xFFFFFFFF, so a checksum loop that started from a fixed value instead of the
// caller's seed would give another result.
constexpr uint32_t FIRST_SEED = 0x5EED1234;

// Each call of a loop's callback: the bytes it reported and how many requests the device had by then.
struct ProgressLog {
    // The callback gets nothing but the context pointer, so the log itself must say which device
    // to ask. Attach makes a new device, so this is filled in after it.
    uint32_t deviceId;
    std::vector<std::pair<uint32_t, size_t>> calls;
};

// Asks the device rather than the link how many requests have arrived, which ties each progress
// report to a place in the transcript. A callback made before its request, or after the next one,
// would log a different count.
void LogProgress(uint32_t bytes, void* context) {
    ProgressLog* log = static_cast<ProgressLog*>(context);
    size_t received = 0;
    SimBusWithDevice(log->deviceId, [&received](SimDevice& device) { received = device.transcript.size(); });
    log->calls.emplace_back(bytes, received);
}

// Takes the command from the request's own bytes, so the pacing checks can walk a mixed
// transcript. For other commands the result is 0, a lower bound that an unsigned difference meets
// in any case.
uint32_t PauseAfter(const SimRequest& request) {
    switch (GetLe32(&request.bytes[COMMAND_AT])) {
    case CMD_ERASE: return ERASE_PAUSE_MS;
    case CMD_WRITE: return WRITE_PAUSE_MS;
    case CMD_CHECKSUM: return CHECKSUM_PAUSE_MS;
    default: return 0;
    }
}

}  // namespace

struct CommandsTest : LinkTest {
    // The whole image path of a job: erase, program, then checksum from FIRST_SEED.
    struct Run {
        bool erased = false, programmed = false, checked = false;
        // Goes into ChecksumImage as the start value and comes out as the final checksum.
        uint32_t seed = FIRST_SEED;
        uint32_t loopEnds[3] = {};  // clock right after each loop returned
        ProgressLog erase, program, checksum;
        std::vector<SimRequest> sent;
    };

    // Starts on a new bus, so two runs with the same image number their requests alike and can be
    // compared byte for byte. The three loops run whatever the earlier ones returned; the caller
    // must check the three flags before it trusts the rest.
    Run RunLoops(const std::vector<uint8_t>& image, bool withCallbacks) {
        Attach(FAST_CLOCK, 1000);
        Run run;
        // Must follow Attach, which sets the deviceId that the callbacks look up.
        run.erase.deviceId = run.program.deviceId = run.checksum.deviceId = deviceId;
        const uint32_t size = uint32_t(image.size());
        ProgressCallback callback = withCallbacks ? LogProgress : nullptr;
        run.erased = EraseImage(&link, size, callback, &run.erase);
        // The last request of a loop has no successor within that loop, so its pause is measured
        // against this reading.
        run.loopEnds[0] = GetTicks();
        run.programmed = ProgramImage(&link, image.data(), size, callback, &run.program);
        run.loopEnds[1] = GetTicks();
        run.checked = ChecksumImage(&link, size, &run.seed, callback, &run.checksum);
        run.loopEnds[2] = GetTicks();
        // A copy, because the next Attach resets the bus and its devices.
        run.sent = Transcript();
        return run;
    }
};

TEST_F(CommandsTest, LoopsWalkTheImageInTheirChunksAndChainTheChecksum) {
    struct Case {
        uint32_t size;
        uint32_t erases;
        uint32_t writes, lastWrite;
        uint32_t checksums, lastChecksum;
    };
    // An erase covers size / 2048 + 1 blocks, so an exact multiple takes one more: 2047 bytes need
    // 1 and 2048 need 2, and an empty image still erases 1. Writes and checksums round up instead:
    // 17544 is 68 * 256 + 136, hence 69 writes with 136 bytes in the last, and 106496 is 65536 +
    // 40960, hence 2 checksums.
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1},
        {257, 1, 2, 1, 1, 257},
        {2047, 1, 8, 255, 1, 2047},
        {2048, 2, 8, 256, 1, 2048},
        {4095, 2, 16, 255, 1, 4095},
        {4096, 3, 16, 256, 1, 4096},
        {17544, 9, 69, 136, 1, 17544},
        {65537, 33, 257, 1, 2, 1},
        {106496, 53, 416, 256, 2, 40960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("image of " + std::to_string(c.size) + " bytes");
        const std::vector<uint8_t> image = Pattern(c.size, c.size);
        const Run run = RunLoops(image, true);
        ASSERT_TRUE(run.erased && run.programmed && run.checked);
        // However many chunks were sent, the chained result must equal one checksum over the whole
        // image.
        EXPECT_EQ(run.seed, Crc32Update(FIRST_SEED, image.data(), c.size));
        // Fatal on a mismatch, because the loops below index run.sent by the expected counts.
        ASSERT_EQ(run.sent.size(), size_t(c.erases + c.writes + c.checksums));

        // What the device must have received, request by request, unlisted fields all zero.
        std::vector<std::vector<uint8_t>> expected;
        std::vector<std::pair<uint32_t, size_t>> eraseCalls, programCalls, checksumCalls;
        for (uint32_t i = 0; i < c.erases; ++i) {
            // Before the push, size() + 1 is the next sequence number, and it runs on across the
            // loops. For 257 bytes the erase is request 1, the writes are 2 and 3, and the
            // checksum is 4.
            expected.push_back(WireRequest(uint32_t(expected.size()) + 1, CMD_ERASE, i * ERASE_BLOCK_SIZE));
            // After the push, size() is the number of requests the device has when the callback
            // runs. Erase progress counts whole blocks, so even an empty image reports 2048 bytes.
            eraseCalls.emplace_back(ERASE_BLOCK_SIZE, expected.size());
        }
        for (uint32_t i = 0; i < c.writes; ++i) {
            const uint32_t offset = i * WRITE_CHUNK_SIZE;
            // Only the last chunk may be short: 257 bytes go out as 256 at offset 0 and 1 at
            // offset 256.
            const uint32_t length = i + 1 == c.writes ? c.lastWrite : WRITE_CHUNK_SIZE;
            expected.push_back(
                WireRequest(uint32_t(expected.size()) + 1, CMD_WRITE, offset, length, 0, &image[offset], length));
            programCalls.emplace_back(length, expected.size());
        }
        for (uint32_t i = 0; i < c.checksums; ++i) {
            const uint32_t offset = i * CHECKSUM_CHUNK_SIZE;
            const uint32_t length = i + 1 == c.checksums ? c.lastChecksum : CHECKSUM_CHUNK_SIZE;
            // At offset 0 this covers no bytes and stands for FIRST_SEED itself. For 106496 bytes
            // the second request carries the checksum of the first 65536.
            const uint32_t seed = Crc32Update(FIRST_SEED, image.data(), offset);  // the previous answer
            expected.push_back(WireRequest(uint32_t(expected.size()) + 1, CMD_CHECKSUM, offset, length, seed));
            checksumCalls.emplace_back(length, expected.size());
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(run.sent[i].bytes, expected[i]) << "request " << i + 1;
        }
        // Each callback comes after its own request and before the next one.
        EXPECT_EQ(run.erase.calls, eraseCalls);
        EXPECT_EQ(run.program.calls, programCalls);
        EXPECT_EQ(run.checksum.calls, checksumCalls);

        // Pauses follow every request, the last of each loop included (lower bounds only).
        for (size_t i = 0; i + 1 < run.sent.size(); ++i) {
            // The tick difference is unsigned, and the bound is one-sided because the virtual
            // clock follows real time and a busy machine can only stretch a pause.
            EXPECT_GE(run.sent[i + 1].timeMs - run.sent[i].timeMs, PauseAfter(run.sent[i])) << "after request " << i + 1;
        }
        // Running totals, so each entry less 1 is the index of that loop's last request. For 257
        // bytes they are 1, 3 and 4; for an empty image 1, 1 and 1, which is how the check below
        // knows that the last two loops sent nothing.
        const size_t lastOfLoop[3] = {c.erases, c.erases + c.writes, c.erases + c.writes + c.checksums};
        for (int loop = 0; loop < 3; ++loop) {
            if (loop > 0 && lastOfLoop[loop] == lastOfLoop[loop - 1]) continue;  // the loop sent nothing
            const SimRequest& last = run.sent[lastOfLoop[loop] - 1];
            EXPECT_GE(run.loopEnds[loop] - last.timeMs, PauseAfter(last)) << "after loop " << loop;
        }

        // Without callbacks the device sees exactly the same requests, paced the same.
        const Run silent = RunLoops(image, false);
        ASSERT_TRUE(silent.erased && silent.programmed && silent.checked);
        EXPECT_EQ(silent.seed, run.seed);
        // The counts must agree before the two transcripts are compared index by index.
        ASSERT_EQ(silent.sent.size(), run.sent.size());
        for (size_t i = 0; i < silent.sent.size(); ++i) {
            ASSERT_EQ(silent.sent[i].bytes, run.sent[i].bytes) << "request " << i + 1;
            if (i + 1 < silent.sent.size()) {
                EXPECT_GE(silent.sent[i + 1].timeMs - silent.sent[i].timeMs, PauseAfter(silent.sent[i]));
            }
        }
    }
}

TEST_F(CommandsTest, ALoopStopsAtItsFirstFailedRequest) {
    // The order matches the codes array below, which is indexed by these values.
    enum Loop { ERASE, PROGRAM, CHECKSUM };
    struct Case {
        const char* name;
        Loop loop;
        uint32_t size;
        // Program has no such row, because its writes do not wait for a reply and silence would
        // not make them fail.
        bool unanswered;  // else the k-th write itself fails
        uint32_t k;
    };
    const Case cases[] = {
        {"first erase unanswered", ERASE, 4096, true, 1},
        {"third erase unanswered", ERASE, 17544, true, 3},
        {"third erase not written", ERASE, 17544, false, 3},
        {"first write not written", PROGRAM, 17544, false, 1},
        {"fifth write not written", PROGRAM, 17544, false, 5},
        {"first checksum unanswered", CHECKSUM, 106496, true, 1},
        {"second checksum unanswered", CHECKSUM, 106496, true, 2},
        {"second checksum not written", CHECKSUM, 106496, false, 2},
    };
    const uint32_t codes[] = {CMD_ERASE, CMD_WRITE, CMD_CHECKSUM};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFaults faults;
        if (c.unanswered) {
            // Each case sends one kind of command, so the k-th of that command is also the k-th
            // request on the link.
            faults.silentCommand = codes[c.loop];
            faults.silentFrom = c.k;
        } else {
            faults.unplugAtRequest = c.k;
        }
        Attach(FAST_CLOCK, 1000, faults);
        const std::vector<uint8_t> image = Pattern(c.size, 3);
        ProgressLog log{deviceId, {}};
        uint32_t seed = FIRST_SEED;
        // Starts as true so that the expected false can only come from the loop under test.
        bool done = true;
        switch (c.loop) {
        case ERASE: done = EraseImage(&link, c.size, LogProgress, &log); break;
        case PROGRAM: done = ProgramImage(&link, image.data(), c.size, LogProgress, &log); break;
        case CHECKSUM: done = ChecksumImage(&link, c.size, &seed, LogProgress, &log); break;
        }
        EXPECT_FALSE(done);
        // Progress is reported for completed requests only: a failure at the third erase leaves 2
        // calls.
        EXPECT_EQ(log.calls.size(), size_t(c.k - 1));
        EXPECT_EQ(link.sequence, c.k);  // the failed request was numbered, and nothing followed it
        // A silent device still receives the request it does not answer, while a failed write
        // never reaches it. For k = 3 that is 3 requests against 2.
        EXPECT_EQ(Received(), size_t(c.unanswered ? c.k : c.k - 1));
        if (c.loop == CHECKSUM) {
            // The answer to the last request that was answered; the device's flash is still erased.
            const std::vector<uint8_t> erased((c.k - 1) * CHECKSUM_CHUNK_SIZE, SIM_ERASED_BYTE);
            // With k = 1 no bytes were covered and the caller's seed must be untouched; with k = 2
            // it holds the answer for the first 65536 erased bytes.
            EXPECT_EQ(seed, Crc32Update(FIRST_SEED, erased.data(), uint32_t(erased.size())));
        }
    }
}

TEST_F(CommandsTest, RepliesToWritesAreDroppedByTheChecksum) {
    SimFaults faults;
    // Makes the device answer writes too, although the program loop does not read those answers.
    faults.answerNoReplyCommands = true;
    SetFaults(faults);
    const std::vector<uint8_t> image = Pattern(17544, 99);
    ASSERT_TRUE(EraseImage(&link, 17544, nullptr, nullptr));
    ASSERT_TRUE(ProgramImage(&link, image.data(), 17544, nullptr, nullptr));
    // One stale reply for each of the 69 writes. The erase replies are not among them, as the
    // erase loop consumed its own.
    EXPECT_EQ(Unread(), 69u);
    uint32_t seed = FIRST_SEED;
    ASSERT_TRUE(ChecksumImage(&link, 17544, &seed, nullptr, nullptr));
    EXPECT_EQ(seed, Crc32Update(FIRST_SEED, image.data(), 17544));
    // The checksum had to read past all 69 stale replies to reach its own, and the right seed
    // shows that it took none of them as its answer.
    EXPECT_EQ(Unread(), 0u);
}

TEST_F(CommandsTest, SingleCommandsGoOutWithTheirFieldsOnlyAndTheirReplyFlag) {
    const std::vector<uint8_t> payload = Pattern(SETTINGS_PAYLOAD_SIZE, 40);
    uint32_t wordA = 0, wordB = 0, seed = 0x0BADF00D;
    uint8_t settings[SETTINGS_PAYLOAD_SIZE] = {};
    struct Case {
        const char* name;
        // A std::function, because some of the lambdas capture locals and could not convert to a
        // plain function pointer.
        std::function<bool(DeviceLink*, CommandReport*)> send;
        std::vector<uint8_t> request;
        bool awaitsReply;
    };
    // Every expected request has number 1, since each case gets a fresh link. The query lambdas
    // ignore the buffer they are given, so the leftover bytes put there matter only to the first
    // four cases.
    const Case cases[] = {
        {"complete", [](DeviceLink* l, CommandReport* r) { return SendCommand(l, r, CMD_COMPLETE, true); },
         WireRequest(1, CMD_COMPLETE), true},
        {"release", [](DeviceLink* l, CommandReport* r) { return SendCommand(l, r, CMD_RELEASE, false); },
         WireRequest(1, CMD_RELEASE), false},
        {"erase settings", [](DeviceLink* l, CommandReport* r) { return SendEraseSettings(l, r); },
         WireRequest(1, CMD_ERASE_SETTINGS, 0), true},
        {"write settings", [&](DeviceLink* l, CommandReport* r) { return SendWriteSettings(l, r, payload.data()); },
         WireRequest(1, CMD_WRITE_SETTINGS, 0, 0, 0, payload.data(), SETTINGS_PAYLOAD_SIZE), false},
        {"get info", [&](DeviceLink* l, CommandReport*) { return QueryDeviceWords(l, CMD_GET_INFO, &wordA, &wordB); },
         WireRequest(1, CMD_GET_INFO), true},
        {"get version",
         [&](DeviceLink* l, CommandReport*) { return QueryDeviceWords(l, CMD_GET_VERSION, &wordA, &wordB); },
         WireRequest(1, CMD_GET_VERSION), true},
        {"settings checksum", [&](DeviceLink* l, CommandReport*) { return ChecksumSettings(l, &seed); },
         WireRequest(1, CMD_SETTINGS_CHECKSUM, 0, SETTINGS_RECORD_SIZE, 0x0BADF00D), true},
        {"read settings", [&](DeviceLink* l, CommandReport*) { return ReadSettings(l, settings); },
         WireRequest(1, CMD_READ_SETTINGS), true},
    };
    SimFaults answerAll;
    answerAll.answerNoReplyCommands = true;  // so a reply that is not awaited stays behind, unread
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(FAST_CLOCK, 1000, answerAll);
        // The buffer still holds an earlier reply; none of it may go out again.
        CommandReport buffer;
        const std::vector<uint8_t> earlier = Pattern(REPORT_SIZE, 17);
        std::copy(earlier.begin(), earlier.end(), buffer.bytes);

        ASSERT_TRUE(c.send(&link, &buffer));
        ASSERT_EQ(Received(), 1u);
        // Compares the whole report, so a leftover byte outside the listed fields fails as well.
        EXPECT_EQ(Transcript()[0].bytes, c.request);
        EXPECT_EQ(Unread(), c.awaitsReply ? 0u : 1u);
        EXPECT_EQ(link.sequence, 1u);
    }
}

TEST_F(CommandsTest, SettingsWrittenAfterTheEraseAreReadBackAndChecksummed) {
    const std::vector<uint8_t> payload = Pattern(SETTINGS_PAYLOAD_SIZE, 5);
    CommandReport buffer;
    ASSERT_TRUE(SendEraseSettings(&link, &buffer));
    ASSERT_TRUE(SendWriteSettings(&link, &buffer, payload.data()));
    uint32_t seed = 0xFFFFFFFF;
    ASSERT_TRUE(ChecksumSettings(&link, &seed));
    // The checksum spans SETTINGS_RECORD_SIZE bytes, while the read-back below compares the whole
    // payload.
    EXPECT_EQ(seed, Crc32Update(0xFFFFFFFF, payload.data(), SETTINGS_RECORD_SIZE));
    uint8_t settings[SETTINGS_PAYLOAD_SIZE] = {};
    ASSERT_TRUE(ReadSettings(&link, settings));
    EXPECT_EQ(std::vector<uint8_t>(settings, settings + SETTINGS_PAYLOAD_SIZE), payload);
    ASSERT_TRUE(SendCommand(&link, &buffer, CMD_COMPLETE, true));
    ASSERT_TRUE(SendCommand(&link, &buffer, CMD_RELEASE, false));
    EXPECT_TRUE(SimBusDeviceSnapshot(deviceId).released);
    // Erase, write, checksum, read, complete and release take one number each, whether or not they
    // wait for a reply.
    EXPECT_EQ(link.sequence, 6u);
}

TEST_F(CommandsTest, QueriesTakeOnlyTheirReplyFieldsAndLeaveOutputsAloneOnFailure) {
    struct Case {
        const char* name;
        uint32_t command;
        size_t at;     // where the output sits in the reply
        size_t count;  // its size in bytes
        bool answered;
    };
    const Case cases[] = {
        {"hardware words", CMD_GET_INFO, DATA_AT, 8, true},
        {"version words", CMD_GET_VERSION, DATA_AT, 8, true},
        {"settings checksum", CMD_SETTINGS_CHECKSUM, CHECKSUM_AT, 4, true},
        {"settings payload", CMD_READ_SETTINGS, DATA_AT, SETTINGS_PAYLOAD_SIZE, true},
        {"hardware words, no reply", CMD_GET_INFO, DATA_AT, 8, false},
        {"version words, no reply", CMD_GET_VERSION, DATA_AT, 8, false},
        {"settings checksum, no reply", CMD_SETTINGS_CHECKSUM, CHECKSUM_AT, 4, false},
        {"settings payload, no reply", CMD_READ_SETTINGS, DATA_AT, SETTINGS_PAYLOAD_SIZE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFaults silent;
        // Keeps the device from answering the query, so the only reply that can arrive is the one
        // pushed below. Rows without one run into the end of the reply window.
        silent.silentCommand = c.command;
        Attach(FAST_CLOCK, 1000, silent);
        // A reply of the test's making, with every byte around the field set.
        std::vector<uint8_t> reply = Pattern(REPORT_SIZE, c.command);
        // The fresh link numbers its first request 1, and a reply must carry the same number to be
        // accepted, even one queued before the request.
        PutLe32(&reply[SEQUENCE_AT], 1);
        if (c.answered) Push(reply);

        // Known contents for the output, so an untouched output can be told from one that was
        // written.
        const std::vector<uint8_t> before = Pattern(c.count, 77);
        std::vector<uint8_t> output = before;
        bool answered = false;
        switch (c.command) {
        case CMD_GET_INFO:
        case CMD_GET_VERSION: {
            // The words start from the known bytes and are stored back afterwards, so one
            // comparison at the end serves all four commands.
            uint32_t wordA = GetLe32(&output[0]), wordB = GetLe32(&output[4]);
            answered = QueryDeviceWords(&link, c.command, &wordA, &wordB);
            PutLe32(&output[0], wordA);
            PutLe32(&output[4], wordB);
            break;
        }
        case CMD_SETTINGS_CHECKSUM: {
            uint32_t seed = GetLe32(&output[0]);
            answered = ChecksumSettings(&link, &seed);
            PutLe32(&output[0], seed);
            break;
        }
        case CMD_READ_SETTINGS: answered = ReadSettings(&link, output.data()); break;
        }
        EXPECT_EQ(answered, c.answered);
        // Exactly the bytes at the field's place in the reply; an output taken from a neighbouring
        // offset would pick up other pattern bytes.
        const std::vector<uint8_t> field(reply.begin() + c.at, reply.begin() + c.at + c.count);
        EXPECT_EQ(output, c.answered ? field : before);
    }
}
