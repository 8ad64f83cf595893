// The pauses, the outcome hold and the scan pause as the device and the operator see them: each thread's
// requests, pauses and messages in their exact order, with the lengths written out.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "test_names.h"
#include "trace_text.h"
#include "update/device_monitor.h"
#include "update/update_job.h"

namespace engine {
namespace {

using trace::Repeat;

// Only an upper bound on waiting: on a slow host the work between the pauses costs many virtual milliseconds.
constexpr uint32_t JOB_WAIT_MS = 120000;

using ProtocolTimingTest = TracedEngineTest;

// The 17,544-byte image: 9 erase blocks, 69 write chunks, one checksum chunk.
const std::string ERASES = Repeat("erase pause25", 9);
const std::string WRITES = Repeat("write pause25", 69);

struct WorkerCase {
    const char* name;
    bool provisioning;
    uint32_t silentCommand;
    std::string expected;
};

const WorkerCase WORKER_CASES[] = {
    {"normal mode", false, 0,
     "get-device started read-settings pause20 " + ERASES + " pause20 pause20 " + WRITES +
         " pause20 pause20 checksum pause10 complete succeeded release pause2000 remove close"},
    // The ID is handed out, stored and shown in the row before anything else is reported or sent.
    {"provisioning mode", true, 0,
     "get-device store1001 txid started erase-settings pause20 " + ERASES + " pause20 write-settings pause20 " +
         WRITES + " pause20 settings-checksum pause20 checksum pause10 complete succeeded release pause2000 "
                  "remove close"},
    // The hold counts from the closing of the failure message.
    {"no answer to the completion", false, CMD_COMPLETE,
     "get-device started read-settings pause20 " + ERASES + " pause20 pause20 " + WRITES +
         " pause20 pause20 checksum pause10 complete failed failure pause2000 remove close"},
};

class WorkerTimingTest : public ProtocolTimingTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerTimingTest, AWorkerPausesExactlyAsTheProtocolAsks) {
    const WorkerCase& c = GetParam();
    if (c.provisioning) Provisioning();
    SimFaults faults;
    faults.silentCommand = c.silentCommand;
    EXPECT_EQ(OneJobWorkerTrace(faults, JOB_WAIT_MS), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkerTimingTest, ::testing::ValuesIn(WORKER_CASES),
                         [](const ::testing::TestParamInfo<WorkerCase>& info) { return TestName(info.param.name); });

TEST_F(ProtocolTimingTest, AJobOfTheBuiltInImageTakesAtLeastItsPauses) {
    const uint32_t id = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}, JOB_WAIT_MS));
    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id, JOB_WAIT_MS));

    const SimDevice device = SimBusDeviceSnapshot(id);
    uint32_t firstAt = 0;
    uint32_t completeAt = 0;
    for (const SimRequest& request : device.transcript) {
        if (CommandOf(request) == CMD_READ_SETTINGS) firstAt = request.timeMs;
        if (CommandOf(request) == CMD_COMPLETE) completeAt = request.timeMs;
    }
    ASSERT_NE(completeAt, 0u);
    // 25 ms after each of 9 erases and 69 writes, 10 ms after the checksum, 20 ms five times between steps.
    EXPECT_GE(completeAt - firstAt, 2060u);
}

struct IdleCase {
    const char* name;
    int listed;
};

const IdleCase IDLE_CASES[] = {{"nothing attached", 0}, {"table full, one more waiting", 10}};

class IdleMonitorTest : public ProtocolTimingTest, public ::testing::WithParamInterface<IdleCase> {};

// Ten listed: the monitor does nothing but pause until a row goes. Nothing to be found: the same.
TEST_P(IdleMonitorTest, TheMonitorOnlyPausesWhileThereIsNothingToDo) {
    const IdleCase& c = GetParam();
    std::vector<uint32_t> ids;
    for (int i = 0; i < c.listed; ++i) ids.push_back(Attach());
    if (c.listed) Attach();
    SimWindowStart();
    ASSERT_TRUE(WaitListed(ids, JOB_WAIT_MS));

    SimTraceStart();
    // A monitor that spins without pausing never gets there.
    ASSERT_TRUE(WaitUntil([] { return SimTrace().size() >= 3; }, JOB_WAIT_MS)) << "the monitor does not pause";
    SimTraceStop();
    const std::vector<SimTraceEvent> events = SimTrace();
    const std::thread::id monitor = events[0].thread;
    EXPECT_EQ(trace::Text(events, monitor), Repeat("pause500", int(events.size())));
    for (const SimTraceEvent& event : events) EXPECT_EQ(event.thread, monitor);
}

INSTANTIATE_TEST_SUITE_P(Idle, IdleMonitorTest, ::testing::ValuesIn(IDLE_CASES),
                         [](const ::testing::TestParamInfo<IdleCase>& info) { return TestName(info.param.name); });

TEST_F(ProtocolTimingTest, AfterAWarningTheMonitorGoesOnWithoutAPause) {
    SimDeviceConfig refused;
    refused.hardwareB = 0x30001;
    Attach(refused);
    Attach();
    SimWindowStart();
    const auto added = [] { return trace::ThreadOf(SimTrace(), SIM_TRACE_MESSAGE, UM_ADD_DEVICE) != std::thread::id(); };
    ASSERT_TRUE(WaitUntil(added, JOB_WAIT_MS));

    const std::vector<SimTraceEvent> events = SimTrace();
    const std::thread::id monitor = trace::ThreadOf(events, SIM_TRACE_WRITE, CMD_GET_INFO);
    const std::string text = trace::Text(events, monitor);
    EXPECT_EQ(text.substr(0, text.find(" add") + 4),
              "get-info get-version warning close-window get-info get-version add");
}

}  // namespace
}  // namespace engine
