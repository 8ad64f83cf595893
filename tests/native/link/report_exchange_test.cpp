/*
 * Drives ExchangeReport against a simulated device and compares what it leaves behind: the return
 * value, link.sequence, the caller's buffer, the requests the device recorded and the replies
 * nobody read. A test scripts the device through SimFaults, builds a patterned request, runs the
 * exchange and checks the buffer against either the reply or the request as sent. Link and device
 * keep their state between exchanges, so expected numbers depend on the requests before. Timed
 * tests attach with their own clock and measure the call in ticks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "link/bootloader_commands.h"
#include "link/report_exchange.h"
#include "link_fixture.h"

namespace {

// Slow enough that scheduling jitter stays well inside the tolerances of the timed checks.
constexpr double TIMING_CLOCK = 10.0;
// Added to the reply window for the upper bounds, while EARLY_TOLERANCE_MS is taken off it for the
// lower ones. An exchange that gives up may thus end up to 10 ms early but must end less than 500
// ms late.
constexpr uint32_t LATE_TOLERANCE_MS = 500;
constexpr uint32_t EARLY_TOLERANCE_MS = 10;

const SimDeviceConfig DEVICE;  // the words the simulated device answers

// Fills the whole report with a pattern before setting the command, so the sequence field starts
// out holding pattern bytes. The exchange has to overwrite it, and a byte changed anywhere else
// shows up when the buffer is compared with AsSent.
CommandReport Request(uint32_t command, uint32_t fill) {
    CommandReport report;
    const std::vector<uint8_t> bytes = Pattern(REPORT_SIZE, fill);
    std::copy(bytes.begin(), bytes.end(), report.bytes);
    report.bytes[REPORT_ID_AT] = 0x77;  // the exchange must clear it
    SetReportWord(report, COMMAND_AT, command);
    return report;
}

// The request as it must have gone out: numbered, report ID 0, everything else as the caller left it.
std::vector<uint8_t> AsSent(CommandReport report, uint32_t sequence) {
    report.bytes[REPORT_ID_AT] = 0;
    SetReportWord(report, SEQUENCE_AT, sequence);
    return std::vector<uint8_t>(report.bytes, report.bytes + REPORT_SIZE);
}

std::vector<uint8_t> Bytes(const CommandReport& report) {
    return std::vector<uint8_t>(report.bytes, report.bytes + REPORT_SIZE);
}

// Builds a report as the device might send it, with just the sequence number chosen. Its command
// and report ID are pattern bytes, so nothing but the number can make it match a request.
std::vector<uint8_t> ReportWithSequence(uint32_t sequence, uint32_t fill) {
    std::vector<uint8_t> report = Pattern(REPORT_SIZE, fill);
    PutLe32(&report[SEQUENCE_AT], sequence);
    return report;
}

}  // namespace

TEST_F(LinkTest, SequenceRunsFromOneAndFailedRequestsUseUpTheirNumbers) {
    SimFaults faults;
    faults.silentCommand = CMD_GET_VERSION;
    faults.shortReplyCommand = CMD_READ_SETTINGS;
    // The device goes away at the sixth request, so steps six and seven fail in the write itself,
    // while the silent and short answers of steps three and four fail after their requests have
    // arrived.
    faults.unplugAtRequest = 6;
    SetFaults(faults);

    struct Step {
        const char* name;
        uint32_t command;
        bool awaitReply;
        bool succeeds;
    };
    const Step steps[] = {
        {"answered", CMD_GET_INFO, true, true},
        {"no reply awaited, answered anyway", CMD_GET_INFO, false, true},
        {"no answer", CMD_GET_VERSION, true, false},
        {"short answer", CMD_READ_SETTINGS, true, false},
        {"answered after the failures", CMD_GET_INFO, true, true},
        {"write fails", CMD_GET_INFO, true, false},
        {"write fails again", CMD_GET_INFO, false, false},
    };
    EXPECT_EQ(link.sequence, 0u);
    uint32_t number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ++number;
        CommandReport report = Request(step.command, number);
        // Step two leaves its reply unread. Step three then meets that reply, numbered 2, while
        // waiting for 3; it must not take it as its own answer and still has to fail.
        EXPECT_EQ(ExchangeReport(&link, &report, step.awaitReply), step.succeeds);
        EXPECT_EQ(link.sequence, number);
        // Without an awaited reply the buffer keeps the request, so its number would say nothing
        // about an answer.
        if (step.succeeds && step.awaitReply) {
            EXPECT_EQ(GetReportWord(report, SEQUENCE_AT), number);
        }
    }

    // The two failed writes never reached the device; every other request did, in order, each numbered once.
    const std::vector<SimRequest> sent = Transcript();
    ASSERT_EQ(sent.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(GetLe32(&sent[i].bytes[SEQUENCE_AT]), i + 1);
}

TEST_F(LinkTest, SequenceWrapsFromTheLastNumberToZero) {
    link.sequence = 0xFFFFFFFE;
    // Zero is an ordinary number here: from 0xFFFFFFFE the requests go out as 0xFFFFFFFF, 0 and 1,
    // and the reply numbered 0 must be matched like the others.
    const uint32_t expected[] = {0xFFFFFFFF, 0, 1};
    for (uint32_t number : expected) {
        CommandReport report = Request(CMD_GET_INFO, number);
        ASSERT_TRUE(ExchangeReport(&link, &report, true));
        EXPECT_EQ(link.sequence, number);
        EXPECT_EQ(GetReportWord(report, SEQUENCE_AT), number);
        EXPECT_EQ(GetLe32(&Transcript().back().bytes[SEQUENCE_AT]), number);
    }
}

TEST_F(LinkTest, OutcomeAndWhatTheCallersBufferHolds) {
    struct Case {
        const char* name;
        SimFaults faults;
        bool awaitReply;
        bool succeeds;
        bool holdsReply;       // else it holds the request as sent
        // Also set for the exchanges that succeed. Just the silent device makes the call use up
        // its window.
        bool failsAtOnce;      // well before the window ends
        size_t unreadAfter;    // reports the device sent that nobody read
    };
    SimFaults answered, crowded, shortReply, silent, unplugged;
    // Seven reports lie ahead of the reply, and unreadAfter is 0 for this case, so the exchange
    // has to read past them all within one call.
    crowded.staleBeforeReply = 3;
    crowded.garbageBeforeReply = 4;
    shortReply.shortReplyCommand = CMD_GET_INFO;
    silent.silentCommand = CMD_GET_INFO;
    unplugged.unplugAtRequest = 1;
    const Case cases[] = {
        {"answered", answered, true, true, true, true, 0},
        {"stale and garbage reports before the reply", crowded, true, true, true, true, 0},
        {"no reply awaited", answered, false, true, false, true, 1},
        {"short reply", shortReply, true, false, false, true, 0},
        {"no reply", silent, true, false, false, false, 0},
        {"write fails", unplugged, true, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case attaches anew, which is why its request is expected to be number 1 and the one
        // request the device received.
        Attach(TIMING_CLOCK, 1000, c.faults);
        CommandReport report = Request(CMD_GET_INFO, 42);
        // Worked out before the exchange, because a reply overwrites the caller's buffer.
        const std::vector<uint8_t> request = AsSent(report, 1);

        SimClockTakePart();
        const uint32_t before = GetTicks();
        EXPECT_EQ(ExchangeReport(&link, &report, c.awaitReply), c.succeeds);
        const uint32_t elapsed = GetTicks() - before;
        SimClockStandAside();

        EXPECT_EQ(link.sequence, 1u);
        // With the write failing at the first request the transcript has no entry to compare.
        if (c.faults.unplugAtRequest == 0) {
            ASSERT_EQ(Received(), 1u);
            EXPECT_EQ(Transcript()[0].bytes, request);
        }
        if (c.holdsReply) {
            EXPECT_EQ(GetReportWord(report, SEQUENCE_AT), 1u);
            EXPECT_EQ(GetReportWord(report, DATA_AT), DEVICE.hardwareA);
            EXPECT_EQ(GetReportWord(report, DATA_AT + 4), DEVICE.hardwareB);
        } else {
            // A failed or unawaited exchange leaves the request in the buffer with its number
            // filled in and its report ID cleared. The short reply must not leave part of itself
            // there either.
            EXPECT_EQ(Bytes(report), request);
        }
        if (c.failsAtOnce) {
            EXPECT_LT(elapsed, REPLY_WINDOW_MS / 2);
        }
        EXPECT_EQ(Unread(), c.unreadAfter);
    }
}

TEST_F(LinkTest, TheMatchingReportIsTheReplyWhateverItHolds) {
    SimFaults silent;
    silent.silentCommand = CMD_GET_INFO;
    // The device itself stays silent, so the four reports pushed below are all there is to read.
    SetFaults(silent);
    std::vector<uint8_t> reply = ReportWithSequence(1, 7);
    // Neither the odd report ID nor a command that differs from the request's may keep number 1
    // from being accepted, and both must reach the caller unchanged.
    reply[REPORT_ID_AT] = 0x5A;
    PutLe32(&reply[COMMAND_AT], 0xDEADBEEF);
    Push(ReportWithSequence(0, 8));           // an answer to an earlier request
    Push(ReportWithSequence(0x80000001, 9));  // noise
    Push(reply);
    Push(ReportWithSequence(2, 10));          // a later number stays unread

    CommandReport report = Request(CMD_GET_INFO, 3);
    ASSERT_TRUE(ExchangeReport(&link, &report, true));
    EXPECT_EQ(Bytes(report), reply);
    EXPECT_EQ(Unread(), 1u);
}

TEST_F(LinkTest, SilentDeviceFailsWhenTheWindowEndsAlsoAcrossAClockWrap) {
    struct Case {
        const char* name;
        uint32_t startTick;
    };
    // The second case wraps 301 ms after its start, the third 19 ms before the window ends. A
    // deadline compared as a plain tick value would go wrong in both.
    const Case cases[] = {
        {"clock far from its wrap", 1000},
        {"clock wraps early in the window", 0xFFFFFFFFu - 300},
        {"clock wraps just before the window ends", 0xFFFFFFFFu - REPLY_WINDOW_MS + 20},
    };
    SimFaults silent;
    silent.silentCommand = CMD_GET_INFO;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(TIMING_CLOCK, c.startTick, silent);
        CommandReport report = Request(CMD_GET_INFO, 5);
        const std::vector<uint8_t> request = AsSent(report, 1);

        SimClockTakePart();
        const uint32_t before = GetTicks();
        EXPECT_FALSE(ExchangeReport(&link, &report, true));
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFED3 to 100 it gives 401.
        const uint32_t elapsed = GetTicks() - before;
        SimClockStandAside();

        EXPECT_GE(elapsed, REPLY_WINDOW_MS - EARLY_TOLERANCE_MS);
        EXPECT_LT(elapsed, REPLY_WINDOW_MS + LATE_TOLERANCE_MS);
        EXPECT_EQ(Bytes(report), request);
    }
}

// A device that stops taking reports: the write is given up after the reply window, nothing is read, and
// the link is usable again once the device takes reports.
TEST_F(LinkTest, StalledWriteFailsTheExchangeAfterTheWindow) {
    SimFaults stalled;
    // The first request still gets through, which shows that the link worked before the stall.
    stalled.stallAtRequest = 2;
    Attach(TIMING_CLOCK, 1000, stalled);
    CommandReport report = Request(CMD_GET_INFO, 6);
    ASSERT_TRUE(ExchangeReport(&link, &report, true));

    // The time is spent in the write, before awaiting a reply matters, so both modes must take the
    // window and fail.
    for (bool awaitReply : {true, false}) {
        SCOPED_TRACE(awaitReply ? "reply awaited" : "no reply awaited");
        report = Request(CMD_ERASE, 7);
        const uint32_t before = GetTicks();
        EXPECT_FALSE(ExchangeReport(&link, &report, awaitReply));
        EXPECT_GE(GetTicks() - before, REPLY_WINDOW_MS - EARLY_TOLERANCE_MS);
        EXPECT_EQ(Received(), 1u);
    }

    // The faults are lifted without attaching again, so the numbering goes on: 1 was answered, 2
    // and 3 stalled, and the next request is 4.
    SetFaults(SimFaults());
    report = Request(CMD_GET_INFO, 8);
    EXPECT_TRUE(ExchangeReport(&link, &report, true));
    EXPECT_EQ(Transcript().back().bytes, AsSent(Request(CMD_GET_INFO, 8), 4)) << "failed requests used numbers";
}

TEST_F(LinkTest, ReportsWithOtherNumbersDoNotStretchTheWindow) {
    Attach(TIMING_CLOCK, 5000);
    SimFaults silent;
    silent.silentCommand = CMD_GET_INFO;
    SetFaults(silent);

    // Late answers keep trickling in during the first part of the window, then nothing comes. Both threads
    // take part in the clock, so that the last one lands inside the window however the host runs them.
    constexpr uint32_t TRICKLE_REPORTS = 6;
    const uint32_t id = deviceId;
    SimClockTakePart();
    SimClockAdmitThread();
    std::thread trickle([id] {
        SimClockEnterThread();
        for (uint32_t i = 0; i < TRICKLE_REPORTS; ++i) {
            SleepMs(300);
            // Numbers 1000 to 1005 cannot match the awaited number 1.
            const std::vector<uint8_t> stale = ReportWithSequence(1000 + i, i);
            SimBusWithDevice(id, [&stale](SimDevice& device) { device.outbox.push_back(stale); });
        }
        SimClockLeaveThread();
    });
    CommandReport report = Request(CMD_GET_INFO, 11);
    const std::vector<uint8_t> request = AsSent(report, 1);
    const uint32_t before = GetTicks();
    // The result is kept and checked after the join: a fatal assertion before it would return with
    // the thread still joinable, which ends the process.
    const bool exchanged = ExchangeReport(&link, &report, true);
    const uint32_t elapsed = GetTicks() - before;
    SimClockStandAside();
    trickle.join();

    EXPECT_FALSE(exchanged);
    EXPECT_GE(elapsed, REPLY_WINDOW_MS - EARLY_TOLERANCE_MS);
    EXPECT_LT(elapsed, REPLY_WINDOW_MS + LATE_TOLERANCE_MS);
    EXPECT_EQ(Unread(), 0u);  // all of them were read and dropped
    EXPECT_EQ(Bytes(report), request);
}

// Request 1 is answered although nobody waits, so its reply lies first in the queue when request 2
// waits. The exchange has to drop it by its number and read on; the hardware word then shows that
// the buffer holds the answer to the second command.
TEST_F(LinkTest, AReplyLeftUnreadIsDroppedByTheNextAwaitedExchange) {
    CommandReport first = Request(CMD_GET_VERSION, 1);
    ASSERT_TRUE(ExchangeReport(&link, &first, false));
    EXPECT_EQ(Unread(), 1u);

    CommandReport second = Request(CMD_GET_INFO, 2);
    ASSERT_TRUE(ExchangeReport(&link, &second, true));
    EXPECT_EQ(GetReportWord(second, SEQUENCE_AT), 2u);
    EXPECT_EQ(GetReportWord(second, DATA_AT), DEVICE.hardwareA);
    EXPECT_EQ(Unread(), 0u);
}
