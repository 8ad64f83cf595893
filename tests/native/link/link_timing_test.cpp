// The reply window and the loops' pauses, with the lengths the device relies on written out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/bootloader_commands.h"
#include "link/report_exchange.h"
#include "link_fixture.h"
#include "trace_text.h"

namespace {

struct LinkTimingTest : LinkTest {
    void SetUp() override {
        LinkTest::SetUp();
        SimTraceStart();
    }
    void TearDown() override {
        SimTraceStop();
        LinkTest::TearDown();
    }

    static CommandReport InfoRequest() {
        CommandReport report = {};
        SetReportWord(report, COMMAND_AT, CMD_GET_INFO);
        return report;
    }

    static std::string OwnTrace(bool withReads = false) {
        return trace::Text(SimTrace(), std::this_thread::get_id(), withReads);
    }
};

// Slow, but within the write's own bound of one window.
constexpr uint32_t SLOW_WRITE_MS = 1500;

TEST_F(LinkTimingTest, AReplyAfterASlowWriteStillHasTheWholeWindow) {
    SimBusSetWriteDelay(deviceId, SLOW_WRITE_MS);
    CommandReport report = InfoRequest();
    EXPECT_TRUE(ExchangeReport(&link, &report, true));
    EXPECT_EQ(GetReportWord(report, SEQUENCE_AT), 1u);

    // Had the window opened before the write, a silent device would be given up 500 ms after it.
    SimFaults silent;
    silent.silentCommand = CMD_GET_INFO;
    SetFaults(silent);
    report = InfoRequest();
    const uint32_t before = GetTicks();
    EXPECT_FALSE(ExchangeReport(&link, &report, true));
    EXPECT_GE(GetTicks() - before, SLOW_WRITE_MS + REPLY_WINDOW_MS);
}

// A write that would end after the window is given up: the device never has the report, nothing is read.
TEST_F(LinkTimingTest, AWriteSlowerThanTheWindowFailsTheExchange) {
    SimBusSetWriteDelay(deviceId, REPLY_WINDOW_MS + 500);
    CommandReport report = InfoRequest();
    const uint32_t before = GetTicks();
    EXPECT_FALSE(ExchangeReport(&link, &report, true));
    EXPECT_GE(GetTicks() - before, REPLY_WINDOW_MS);
    EXPECT_EQ(Received(), 0u);
    EXPECT_EQ(OwnTrace(true), "get-info");
}

TEST_F(LinkTimingTest, ASilentDeviceIsGivenTwoSecondsAndNoMore) {
    SimFaults silent;
    silent.silentCommand = CMD_GET_INFO;
    SetFaults(silent);
    CommandReport report = InfoRequest();
    const uint32_t before = GetTicks();
    EXPECT_FALSE(ExchangeReport(&link, &report, true));
    EXPECT_GE(GetTicks() - before, 2000u);

    // No read may be allowed to wait past the end of the window.
    uint32_t reads = 0;
    for (const SimTraceEvent& event : SimTrace()) {
        if (event.kind != SIM_TRACE_READ) continue;
        ++reads;
        EXPECT_LE(event.value, 2000u);
    }
    EXPECT_GE(reads, 1u);
}

struct ProgressCount {
    uint32_t calls = 0;
    uint32_t bytes = 0;
};

void CountProgress(uint32_t bytes, void* context) {
    ProgressCount* count = static_cast<ProgressCount*>(context);
    ++count->calls;
    count->bytes += bytes;
}

typedef bool (*RunLoop)(DeviceLink* link, const std::vector<uint8_t>& image, ProgressCount* progress);

bool RunErase(DeviceLink* link, const std::vector<uint8_t>& image, ProgressCount* progress) {
    return EraseImage(link, uint32_t(image.size()), CountProgress, progress);
}

bool RunProgram(DeviceLink* link, const std::vector<uint8_t>& image, ProgressCount* progress) {
    return ProgramImage(link, image.data(), uint32_t(image.size()), CountProgress, progress);
}

bool RunChecksum(DeviceLink* link, const std::vector<uint8_t>& image, ProgressCount* progress) {
    uint32_t seed = 0xFFFFFFFF;
    return ChecksumImage(link, uint32_t(image.size()), &seed, CountProgress, progress);
}

// The second request of each loop fails: the loop stops there, with no pause and no progress for it.
TEST_F(LinkTimingTest, EachLoopPausesAfterEveryAnsweredRequestAndNotAfterAFailedOne) {
    const std::vector<uint8_t> image = Pattern(65536 + 256, 7);  // two checksum chunks
    struct Case {
        const char* name;
        RunLoop run;
        std::string expected;
        uint32_t bytesReported;
    };
    const Case cases[] = {
        {"erase", RunErase, "erase pause25 erase", 2048},
        {"write", RunProgram, "write pause25 write", 256},
        {"checksum", RunChecksum, "checksum pause10 checksum", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFaults unplug;
        unplug.unplugAtRequest = 2;
        Attach(FAST_CLOCK, 1000, unplug);
        SimTraceStart();
        ProgressCount progress;
        EXPECT_FALSE(c.run(&link, image, &progress));
        EXPECT_EQ(OwnTrace(), c.expected);
        EXPECT_EQ(progress.calls, 1u);
        EXPECT_EQ(progress.bytes, c.bytesReported);
    }
}

}  // namespace
