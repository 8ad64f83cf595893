/*
 * Runs the progress callbacks by hand, with no device or worker, and checks which percentages
 * reach the window and when. Each report goes through the engine channel to a hooked window, which
 * drains it at once into a shared list, stamped with the step, callback and state current at that
 * moment. The tests therefore set these markers before each callback they want to place, and empty
 * the list before a new run. Whole jobs are checked first, then rounding alone, then how a state
 * change is carried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/device_entry.h"
#include "common/messages.h"
#include "sim/platform/window_sim.h"
#include "update/engine_channel.h"
#include "update/progress.h"

namespace {

// Declared in the order a job runs them, because LastPercentSentBy compares steps with <.
enum Step { STEP_BEGIN, STEP_ERASE, STEP_PROGRAM, STEP_VERIFY };

struct SentStatus {
    uint32_t kind;
    uint32_t statusWord;
    DeviceHandle handle;
    Step step;       // the step of the job that was running when it was sent
    uint32_t call;   // which callback of that step sent it, from 0
    // The expected state, kept apart from the one packed in statusWord so that the two can be
    // compared.
    uint32_t stateSetByJob;
};

std::vector<SentStatus> Sent;
Step CurrentStep = STEP_BEGIN;
uint32_t CurrentCall = 0;
uint32_t CurrentState = JOB_STARTED;

void WriteDown(EngineRecord* record) {
    Sent.push_back({record->kind, record->statusWord, record->handle, CurrentStep, CurrentCall, CurrentState});
}

// The window, taking each wake on the sender's thread.
intptr_t RecordingWindow(uint32_t message, uintptr_t, intptr_t) {
    // Draining inside the hook is what makes the markers accurate: the callback that caused the
    // report has not returned yet.
    if (IsEngineMessage(message)) HandleEngineRecords(WriteDown);
    return 1;
}

uint32_t PercentOf(const SentStatus& status) { return StatusPercent(status.statusWord); }
uint32_t StateOf(const SentStatus& status) { return StatusState(status.statusWord); }

// Only compared, never dereferenced here.
DeviceHandle FakeHandle() { return reinterpret_cast<DeviceHandle>(uintptr_t(0x5A5A0)); }

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent.clear();
        CurrentStep = STEP_BEGIN;
        CurrentCall = 0;
        CurrentState = JOB_STARTED;
        SimSetMessageHook(RecordingWindow);
    }
    void TearDown() override { SimSetMessageHook(nullptr); }

    // Sends nothing itself; the new state shows up with the next report.
    void EnterStep(JobProgress* progress, Step step, uint32_t state) {
        CurrentStep = step;
        CurrentState = state;
        progress->state = state;
    }

    // Feeds the callbacks as the chunked loops do for an image of `size` bytes.
    void RunJob(uint32_t size) {
        Sent.clear();
        CurrentStep = STEP_BEGIN;
        CurrentCall = 0;
        CurrentState = JOB_STARTED;
        JobProgress progress;
        BeginProgress(&progress, DeviceLink{FakeHandle(), 0}, size);

        EnterStep(&progress, STEP_ERASE, JOB_ERASING);
        // An exact multiple of 2048 still gets one block more: 17544 bytes give 9 blocks, 0x1A000
        // bytes give 53. The last index is size / 2048, which the test uses to find the end of
        // erasing.
        for (uint32_t block = 0; block < size / 2048 + 1; ++block) {
            CurrentCall = block;
            AddEraseProgress(2048, &progress);
        }
        EnterStep(&progress, STEP_PROGRAM, JOB_PROGRAMMING);
        CurrentCall = 0;
        // The last chunk carries only the remainder: 17544 bytes end with call 68 and 136 bytes.
        for (uint32_t offset = 0; offset < size; offset += 256, ++CurrentCall) {
            AddProgramProgress(std::min(256u, size - offset), &progress);
        }
        EnterStep(&progress, STEP_VERIFY, JOB_VERIFYING);
        CurrentCall = 0;
        for (uint32_t offset = 0; offset < size; offset += 65536, ++CurrentCall) {
            AddVerifyProgress(std::min(65536u, size - offset), &progress);
        }
    }
};

// Gives the percentage on show once that callback is done, carried over from earlier reports if it
// sent none itself.
uint32_t LastPercentSentBy(Step step, uint32_t lastCall) {
    uint32_t percent = 0;
    for (const SentStatus& report : Sent) {
        if (report.step < step || (report.step == step && report.call <= lastCall)) percent = PercentOf(report);
    }
    return percent;
}

TEST_F(ProgressTest, WholeJobsReportRisingDeduplicatedPercentages) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t shownAfterFirstErase;  // percentage on the row after the first erased block
        uint32_t shownAfterErase;       // ... when erasing ends
        Step fullStep;                  // step and callback that first send 100 %
        uint32_t fullCall;
        uint32_t fullState;
        uint32_t reports;               // all reports of the job; 0 when the count is not of interest
    };
    // A byte counts 15 units erased, 84 programmed and 1 verified, so a job totals 100 per byte.
    // For 17544 bytes the first block gives 30,720 of 1,754,400 units, 1.75 %, shown as 2.
    // Programming ends at 99.76 %, which already rounds to 100, so verifying sends nothing. The
    // largest image ends programming at 99.29 % and needs its first verify chunk.
    const Case cases[] = {
        {"one byte", 1, 100, 100, STEP_ERASE, 0, JOB_ERASING, 2},
        {"built-in image", 17544, 2, 16, STEP_PROGRAM, 68, JOB_PROGRAMMING, 0},
        {"largest image", 0x1A000, 0, 15, STEP_VERIFY, 0, JOB_VERIFYING, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunJob(c.size);

        ASSERT_FALSE(Sent.empty());
        EXPECT_EQ(Sent.front().statusWord, 1u) << "first status is 0 % with JOB_STARTED";
        EXPECT_EQ(Sent.front().step, STEP_BEGIN);
        for (size_t i = 0; i < Sent.size(); ++i) {
            EXPECT_EQ(Sent[i].kind, UM_SET_STATUS);
            EXPECT_EQ(Sent[i].handle, FakeHandle());
            EXPECT_EQ(StateOf(Sent[i]), Sent[i].stateSetByJob) << "report " << i;
            EXPECT_LE(PercentOf(Sent[i]), 100u);
            // Strictly greater, so a repeated percentage fails as well as a falling one.
            if (i > 0) {
                EXPECT_GT(PercentOf(Sent[i]), PercentOf(Sent[i - 1])) << "report " << i;
            }
        }

        EXPECT_EQ(LastPercentSentBy(STEP_ERASE, 0), c.shownAfterFirstErase);
        EXPECT_EQ(LastPercentSentBy(STEP_ERASE, c.size / 2048), c.shownAfterErase);

        const SentStatus& last = Sent.back();
        EXPECT_EQ(PercentOf(last), 100u) << "100 % is reached and nothing follows it";
        EXPECT_EQ(last.step, c.fullStep);
        EXPECT_EQ(last.call, c.fullCall);
        EXPECT_EQ(StateOf(last), c.fullState);

        if (c.reports != 0) {
            ASSERT_EQ(Sent.size(), c.reports);
            // No callback of the largest image adds a full percent before the end, so no value is
            // skipped.
            if (c.reports == 101) {
                for (uint32_t percent = 0; percent <= 100; ++percent) {
                    EXPECT_EQ(PercentOf(Sent[percent]), percent);
                }
            }
        }
    }
}

TEST_F(ProgressTest, PercentageRoundsHalfUpAndIsCapped) {
    struct Case {
        uint32_t unitsDone;
        uint32_t percent;
    };
    // An image of 100 bytes: 10,000 units in all.
    const Case cases[] = {
        {1549, 15}, {1550, 16}, {4949, 49}, {4950, 50}, {49, 0}, {50, 1},
        {9949, 99}, {9950, 100}, {10000, 100}, {3000000, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitsDone);
        JobProgress progress;
        BeginProgress(&progress, DeviceLink{FakeHandle(), 0}, 100);
        // Drops the 0 % report from BeginProgress, leaving only what ReportProgress sends.
        Sent.clear();
        progress.unitsDone = c.unitsDone;
        ReportProgress(&progress);
        // 0 % was already reported at the start, so 49 units, 0.49 %, send nothing.
        if (c.percent == 0) {
            EXPECT_TRUE(Sent.empty());
            continue;
        }
        ASSERT_EQ(Sent.size(), 1u);
        EXPECT_EQ(PercentOf(Sent[0]), c.percent);
        EXPECT_EQ(progress.lastPercent, c.percent);
    }
}

TEST_F(ProgressTest, NewStateTravelsOnlyWithTheNextChangedPercentage) {
    JobProgress progress;
    BeginProgress(&progress, DeviceLink{FakeHandle(), 7}, 100);
    ASSERT_EQ(Sent.size(), 1u);

    progress.state = JOB_ERASING;
    AddVerifyProgress(1, &progress);  // 1 of 10,000 units: still 0 %
    ReportProgress(&progress);
    EXPECT_EQ(Sent.size(), 1u) << "a change of state alone sends nothing";

    AddProgramProgress(1, &progress);  // 85 units: 1 %
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[1].statusWord, StatusWord(1, JOB_ERASING));

    // 2048 bytes add 30,720 units to a total of 10,000, so this call sends the capped 100 % and
    // the second has nothing new to send.
    AddEraseProgress(2048, &progress);  // far beyond the total
    AddEraseProgress(2048, &progress);
    progress.state = JOB_VERIFYING;
    AddVerifyProgress(100, &progress);
    ASSERT_EQ(Sent.size(), 3u) << "100 % is sent once";
    // Still the erasing state: JOB_VERIFYING was set after 100 % had gone out, and no later change
    // of percentage could carry it.
    EXPECT_EQ(Sent[2].statusWord, StatusWord(100, JOB_ERASING));
    EXPECT_EQ(progress.link.sequence, 7u);
}

}  // namespace
