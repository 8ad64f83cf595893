/*
 * Tests the simulated platform itself: a bus of HID devices, a virtual clock, simulated threads
 * and the ID lock. A bus test attaches devices through SimBus calls, then lists, opens, writes,
 * reads and closes through the Hid calls, and asks the bus what it saw. Bus, clock and threads are
 * shared by the whole process, so the fixture resets them around each test. Tests that measure
 * virtual time on their own thread join the clock with SimClockTakePart and leave it with
 * SimClockStandAside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/report.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "sim/platform/hid_sim.h"
#include "sim/platform/system_sim.h"

namespace {

constexpr double SCALE = 10;

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimBusReset();
        SimClockConfigure(SCALE, 0);
    }
    void TearDown() override {
        // Threads are stopped before the reset, since one still running could use the bus or the
        // clock while they change under it.
        EXPECT_TRUE(SimStopThreads());
        SimBusReset();
        SimClockConfigure(1, 0);
    }
};

// The paths that the platform enumerates now, OK results only; failed queries appear as "<failed>".
std::vector<std::u16string> Enumerate() {
    std::vector<std::u16string> paths;
    HidInterfaceList* list = nullptr;
    // A failed listing looks like an empty bus to the caller, so a test that must tell them apart
    // calls HidListInterfaces itself.
    if (!HidListInterfaces(&list)) return paths;
    char16_t path[HID_QUERY_PATH_UNITS];
    // The end is known only from HID_PATH_END. A failed query does not end the loop, so interfaces
    // behind it are still found.
    for (uint32_t index = 0;; ++index) {
        const HidPathResult result = HidGetInterfacePath(list, index, path);
        if (result == HID_PATH_END) break;
        paths.push_back(result == HID_PATH_OK ? std::u16string(path) : u"<failed>");
    }
    // SimBusInterfaceLists counts the lists not yet given back, and tests expect it to return to 0
    // after this.
    HidReleaseInterfaces(list);
    return paths;
}

// Null stands for any refusal. A handle that is returned belongs to the caller, who ends it with
// HidCloseDevice.
DeviceHandle Open(uint32_t id) {
    DeviceHandle handle = nullptr;
    return HidOpenDevice(SimBusPath(id).c_str(), &handle) ? handle : nullptr;
}

// Words other than the sequence number and the command go out as zero.
CommandReport Request(uint32_t sequence, uint32_t command) {
    CommandReport report = {};
    SetReportWord(report, SEQUENCE_AT, sequence);
    SetReportWord(report, COMMAND_AT, command);
    return report;
}

constexpr uint32_t WRITE_TIMEOUT_MS = 2000;

// Tells only whether the request went through; a reply waits at the device until HidReadReport
// takes it.
bool Write(DeviceHandle handle, uint32_t sequence, uint32_t command) {
    const CommandReport report = Request(sequence, command);
    return HidWriteReport(handle, report.bytes, REPORT_SIZE, WRITE_TIMEOUT_MS);
}

TEST_F(SimBusTest, EnumeratesAttachedInterfacesInOrderAndReleasesTheLists) {
    const uint32_t a = SimBusAttachDevice(SimDeviceConfig(), u"a");
    const uint32_t b = SimBusAttachRefusing(u"b");
    // The last argument is the place in the enumeration: a, b becomes c, a, b with c at 0, and
    // then c, a, d, b with d at 2.
    SimBusAttachOther(0x046D, 0xC077, u"c", 0);
    SimBusAttachDevice(SimDeviceConfig(), u"d", 2);
    EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{u"c", u"a", u"d", u"b"}));
    SimBusDetach(b);
    SimBusDetach(a);
    EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{u"c", u"d"}));
    EXPECT_EQ(SimBusInterfaceLists(), 0u);

    SimBusFailListing(true);
    HidInterfaceList* list = nullptr;
    EXPECT_FALSE(HidListInterfaces(&list));
    // A listing that fails must leave nothing behind to release.
    EXPECT_EQ(SimBusInterfaceLists(), 0u);
}

TEST_F(SimBusTest, AListIsASnapshotOfItsMoment) {
    SimBusAttachDevice(SimDeviceConfig(), u"first");
    HidInterfaceList* list = nullptr;
    ASSERT_TRUE(HidListInterfaces(&list));
    SimBusAttachDevice(SimDeviceConfig(), u"second");
    char16_t path[HID_QUERY_PATH_UNITS];
    EXPECT_EQ(HidGetInterfacePath(list, 0, path), HID_PATH_OK);
    // The second device was attached after the list was taken, so index 1 is already the end.
    EXPECT_EQ(HidGetInterfacePath(list, 1, path), HID_PATH_END);
    EXPECT_EQ(SimBusInterfaceLists(), 1u);
    HidReleaseInterfaces(list);
    EXPECT_EQ(SimBusInterfaceLists(), 0u);
}

TEST_F(SimBusTest, PathQueryFailsForPathsLongerThan260Characters) {
    // Lengths 260 and 261 lie on either side of the limit. A path that is too long is reported as
    // failed, not cut short.
    const struct {
        size_t length;
        bool fits;
    } cases[] = {{1, true}, {259, true}, {260, true}, {261, false}, {600, false}};
    for (const auto& c : cases) {
        // Each length gets an empty bus, so the expected list has exactly one entry.
        SimBusReset();
        const std::u16string path(c.length, u'x');
        SimBusAttachDevice(SimDeviceConfig(), path);
        const std::vector<std::u16string> expected{c.fits ? path : u"<failed>"};
        EXPECT_EQ(Enumerate(), expected) << "length " << c.length;
    }
}

TEST_F(SimBusTest, OpenIsExclusiveAndRefusedInterfacesNeverOpen) {
    const uint32_t device = SimBusAttachDevice();
    const uint32_t keyboard = SimBusAttachRefusing();
    const uint32_t mouse = SimBusAttachOther(0x046D, 0xC077);

    DeviceHandle first = Open(device);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Open(device), nullptr);
    EXPECT_EQ(Open(keyboard), nullptr);
    // An open that is refused still counts as an attempt.
    EXPECT_EQ(SimBusOpenAttempts(keyboard), 1u);
    DeviceHandle other = Open(mouse);
    ASSERT_NE(other, nullptr);
    DeviceHandle nowhere = nullptr;
    EXPECT_FALSE(HidOpenDevice(u"no such path", &nowhere));

    uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(HidGetAttributes(first, &vendor, &product));
    EXPECT_EQ(vendor, 0x284E);
    EXPECT_EQ(product, 0x802E);
    ASSERT_TRUE(HidGetAttributes(other, &vendor, &product));
    EXPECT_EQ(vendor, 0x046D);
    EXPECT_EQ(product, 0xC077);

    EXPECT_EQ(SimBusOpenHandles(), 2u);
    HidCloseDevice(first);
    EXPECT_FALSE(SimBusIsOpen(device));
    DeviceHandle again = Open(device);
    EXPECT_NE(again, nullptr);
    // The new handle may repeat the value of the closed one, but must differ from the one still
    // open.
    EXPECT_NE(again, other);
    HidCloseDevice(again);
    HidCloseDevice(other);
    EXPECT_EQ(SimBusOpenHandles(), 0u);
}

TEST_F(SimBusTest, OpenHandlesAreDistinct) {
    std::vector<uint32_t> ids;
    // In a set, two equal handles would collapse into one and the size would fall below 10.
    std::set<DeviceHandle> handles;
    for (int i = 0; i < 10; ++i) ids.push_back(SimBusAttachDevice());
    for (uint32_t id : ids) handles.insert(Open(id));
    EXPECT_EQ(handles.size(), 10u);
    EXPECT_EQ(handles.count(nullptr), 0u);
    EXPECT_EQ(SimBusOpenHandles(), 10u);
    for (DeviceHandle handle : handles) HidCloseDevice(handle);
    EXPECT_EQ(SimBusOpenHandles(), 0u);
}

TEST_F(SimBusTest, WriteReachesTheDeviceAndTheReplyIsRead) {
    const uint32_t id = SimBusAttachDevice();
    DeviceHandle handle = Open(id);
    // The clock jumps to 5000 just before the write, so a time stamp from 5000 to 5999 in the
    // transcript can be told from one taken off another clock.
    SimClockConfigure(SCALE, 5000);
    ASSERT_TRUE(Write(handle, 7, 1));
    CommandReport reply = {};
    ASSERT_TRUE(HidReadReport(handle, reply.bytes, REPORT_SIZE, 100));
    EXPECT_EQ(GetReportWord(reply, SEQUENCE_AT), 7u);
    // Command 1 is answered with the device's hardwareA in the data word, under the sequence
    // number of the request.
    EXPECT_EQ(GetReportWord(reply, DATA_AT), SimDeviceConfig().hardwareA);
    const SimDevice device = SimBusDeviceSnapshot(id);
    ASSERT_EQ(device.transcript.size(), 1u);
    EXPECT_GE(device.transcript[0].timeMs, 5000u);  // stamped with the virtual clock
    EXPECT_LT(device.transcript[0].timeMs, 6000u);
    HidCloseDevice(handle);
}

TEST_F(SimBusTest, ReadWaitsOutItsTimeoutOnTheVirtualClock) {
    DeviceHandle handle = Open(SimBusAttachDevice());
    SimClockTakePart();
    for (uint32_t timeout : {0u, 300u, 2000u}) {
        CommandReport reply = {};
        const uint32_t start = GetTicks();
        EXPECT_FALSE(HidReadReport(handle, reply.bytes, REPORT_SIZE, timeout));
        // Unsigned subtraction gives the right span even if the tick count wraps in between.
        const uint32_t waited = GetTicks() - start;
        EXPECT_GE(waited, timeout);
        // The lower bound is exact, as a read must not give up early; the upper one leaves 1000
        // virtual ms of slack.
        EXPECT_LT(waited, timeout + 1000) << "timeout " << timeout;
    }
    SimClockStandAside();
    HidCloseDevice(handle);
}

TEST_F(SimBusTest, ReadReturnsAsSoonAsALateReplyArrives) {
    const uint32_t id = SimBusAttachDevice();
    DeviceHandle handle = Open(id);
    // Both threads take part in the clock: the reply comes 200 ms into the read however the host runs them.
    SimClockTakePart();
    // The clock is told of the thread before it is created. If the thread only joined from inside,
    // the read could use up virtual time before the 200 ms pause begins.
    SimClockAdmitThread();
    std::thread device([id] {
        SimClockEnterThread();
        SleepMs(200);
        // The reply goes straight into the outbox with no request before it, so the reader is
        // already waiting when it appears.
        SimBusWithDevice(id, [](SimDevice& d) { d.outbox.push_back(std::vector<uint8_t>(REPORT_SIZE, 0x5A)); });
        SimClockLeaveThread();
    });
    CommandReport reply = {};
    const uint32_t start = GetTicks();
    EXPECT_TRUE(HidReadReport(handle, reply.bytes, REPORT_SIZE, 2000));
    // 1500 lies between the reply at 200 ms and the timeout at 2000 ms, so a read that sat out its
    // timeout fails here.
    EXPECT_LT(GetTicks() - start, 1500u);
    // Left before the join, which is a wait outside the platform calls that the clock cannot know
    // of.
    SimClockStandAside();
    EXPECT_EQ(reply.bytes[280], 0x5A);
    device.join();
    HidCloseDevice(handle);
}

TEST_F(SimBusTest, ReportsOfAnotherSizeFailTheReadAtOnce) {
    const uint32_t id = SimBusAttachDevice();
    DeviceHandle handle = Open(id);
    // One byte short and one byte long are the nearest misses: a report is neither padded nor cut
    // to fit.
    for (size_t size : {size_t(64), size_t(REPORT_SIZE - 1), size_t(REPORT_SIZE + 1)}) {
        SimBusWithDevice(id, [size](SimDevice& d) { d.outbox.push_back(std::vector<uint8_t>(size, 0x11)); });
        CommandReport reply = {};
        SimClockTakePart();
        const uint32_t start = GetTicks();
        EXPECT_FALSE(HidReadReport(handle, reply.bytes, REPORT_SIZE, 2000)) << "size " << size;
        EXPECT_LT(GetTicks() - start, 1000u);
        SimClockStandAside();
        // The report is full of 0x11 and the buffer starts as zeros, so a copy made before the
        // size check would show here.
        EXPECT_EQ(reply.bytes[0], 0) << "the buffer is left alone";
    }
    HidCloseDevice(handle);
}

TEST_F(SimBusTest, UnpluggedDeviceFailsEveryTransferAndItsHandleStillCloses) {
    const uint32_t id = SimBusAttachDevice(SimDeviceConfig(), u"gone");
    const uint32_t stays = SimBusAttachDevice(SimDeviceConfig(), u"stays");
    DeviceHandle handle = Open(id);
    ASSERT_TRUE(Write(handle, 1, 1));  // its reply waits, but is never delivered
    std::atomic<bool> readEnded{false};
    std::thread reader([&] {
        CommandReport reply = {};
        HidReadReport(handle, reply.bytes, REPORT_SIZE, 0);  // takes the reply
        // The timeout is far longer than the test takes, so the read returns because of the detach
        // and not because time ran out.
        EXPECT_FALSE(HidReadReport(handle, reply.bytes, REPORT_SIZE, 60000));
        readEnded = true;
    });
    // Gives the reader time to reach its long read, so that the detach meets a transfer under way.
    std::this_thread::sleep_for(SimRealDuration(100));
    SimBusDetach(id);
    reader.join();
    EXPECT_TRUE(readEnded);

    EXPECT_FALSE(Write(handle, 2, 1));
    uint16_t vendor, product;
    EXPECT_FALSE(HidGetAttributes(handle, &vendor, &product));
    EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{u"stays"}));
    // Closing is still the caller's duty after the device has gone: the handle counts as open
    // until then.
    HidCloseDevice(handle);
    EXPECT_EQ(SimBusOpenHandles(), 0u);
    EXPECT_NE(Open(stays), nullptr);
}

TEST_F(SimBusTest, DeviceLeavesTheBusByItself) {
    SimDeviceConfig leaving;
    leaving.leaveBusOnRelease = true;
    const uint32_t released = SimBusAttachDevice(leaving, u"released");
    const uint32_t faulty = SimBusAttachDevice(SimDeviceConfig(), u"faulty");
    SimFaults unplug;
    // Requests count from 1, so the first write below succeeds and the second finds the device
    // gone.
    unplug.unplugAtRequest = 2;
    SimBusSetFaults(faulty, unplug);
    DeviceHandle first = Open(released);
    DeviceHandle second = Open(faulty);
    EXPECT_TRUE(Write(first, 1, 7));  // the release itself goes through
    // Command 7 released the device, and with leaveBusOnRelease set nothing answers on the old
    // handle any more.
    EXPECT_FALSE(Write(first, 2, 1));
    EXPECT_TRUE(Write(second, 1, 1));
    EXPECT_FALSE(Write(second, 2, 1));
    EXPECT_TRUE(Enumerate().empty());
    HidCloseDevice(first);
    HidCloseDevice(second);
    // Closing the handle does not bring the device back.
    EXPECT_EQ(Open(released), nullptr);
}

// A transmitter whose application does not start stays on the bus after its release, answering as before
// and found again once its handle is closed. One pulled out and plugged in again comes back under the same
// path as another interface: it is found and opened while the dead handle of its first stay is still open.
TEST_F(SimBusTest, ReleasedDeviceStaysAndAReplugIsANewInterfaceUnderTheSamePath) {
    const uint32_t stays = SimBusAttachDevice(SimDeviceConfig(), u"stays");
    DeviceHandle handle = Open(stays);
    ASSERT_NE(handle, nullptr);
    // The same release command as in the test above, but with leaveBusOnRelease at its default, so
    // the next write still succeeds.
    EXPECT_TRUE(Write(handle, 1, 7));
    EXPECT_TRUE(Write(handle, 2, 1));
    EXPECT_TRUE(SimBusDeviceSnapshot(stays).released);
    EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{u"stays"}));
    HidCloseDevice(handle);
    handle = Open(stays);
    EXPECT_NE(handle, nullptr) << "a released device still in its bootloader opens again";

    SimBusDetach(stays);
    EXPECT_TRUE(Enumerate().empty());
    const uint32_t again = SimBusAttachDevice(SimDeviceConfig(), u"stays");
    // The path is the same but the ID is new, so SimBus calls that take an ID tell the two stays
    // apart.
    EXPECT_NE(again, stays);
    EXPECT_EQ(Enumerate(), (std::vector<std::u16string>{u"stays"}));
    DeviceHandle second = Open(again);
    ASSERT_NE(second, nullptr);
    // The old handle is tried while the new one is open: it must not reach the new device by way
    // of the shared path, and the request count of 1 below confirms that.
    EXPECT_FALSE(Write(handle, 3, 1)) << "the first stay's handle stays dead";
    EXPECT_TRUE(Write(second, 1, 1));
    EXPECT_EQ(SimBusDeviceSnapshot(again).requestsReceived, 1u) << "a fresh device behind the path";
    HidCloseDevice(handle);
    HidCloseDevice(second);
}

TEST_F(SimBusTest, DevicesOnSeveralThreadsKeepTheirOwnReplies) {
    constexpr uint32_t DEVICES = 4;
    std::vector<std::thread> workers;
    std::atomic<uint32_t> matched{0};
    for (uint32_t n = 0; n < DEVICES; ++n) {
        SimDeviceConfig config;
        // The devices answer with 100 to 103. As the threads use the same sequence numbers, only
        // this value exposes a reply that went to the wrong one.
        config.hardwareA = 100 + n;
        DeviceHandle handle = Open(SimBusAttachDevice(config));
        workers.emplace_back([handle, n, &matched] {
            for (uint32_t sequence = 1; sequence <= 50; ++sequence) {
                CommandReport reply = {};
                // Evaluation stops at the first failure, so a reply is read only after its write
                // went through, and a pair counts only if all four conditions hold.
                if (Write(handle, sequence, 1) && HidReadReport(handle, reply.bytes, REPORT_SIZE, 2000) &&
                    GetReportWord(reply, SEQUENCE_AT) == sequence && GetReportWord(reply, DATA_AT) == 100 + n)
                    ++matched;
            }
            HidCloseDevice(handle);
        });
    }
    for (int i = 0; i < 20; ++i) Enumerate();  // the monitor's listing goes on meanwhile
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(matched, DEVICES * 50);
    EXPECT_EQ(SimBusOpenHandles(), 0u);
}

// ---- clock, threads and lock ----------------------------------------------------------------------------

TEST_F(SimBusTest, ClockWrapsAndPausesAreNeverShort) {
    // The start is 51 ms before the wrap to 0. The pauses add up to 0 + 1 + 25 + 100 = 126 ms, so
    // the clock passes 0 by the end of the last one.
    SimClockConfigure(SCALE, 0xFFFFFFFF - 50);
    SimClockTakePart();
    const uint32_t before = GetTicks();
    for (uint32_t ms : {0u, 1u, 25u, 100u}) {
        const uint32_t start = GetTicks();
        SleepMs(ms);
        const uint32_t slept = GetTicks() - start;
        EXPECT_GE(slept, ms);
        EXPECT_LT(slept, ms + 1000) << "pause " << ms;
    }
    EXPECT_LT(GetTicks(), before) << "the clock has wrapped past 0xFFFFFFFF";
    // Unlike the plain comparison above, the unsigned difference counts on across the wrap and
    // gives the time that really passed.
    EXPECT_GE(GetTicks() - before, 126u);
    SimClockStandAside();
}

// Signals between a test and its thread: the thread sets running, the test sets letGo. The object
// lives on the test's stack, so the thread must end before the test returns.
struct Busy {
    std::atomic<bool> running{false};
    std::atomic<bool> letGo{false};
};

// Works without ever waiting in the platform, as a thread the host keeps from its core looks from inside.
uint32_t WorkUntilTold(void* argument) {
    auto* busy = static_cast<Busy*>(argument);
    busy->running = true;
    while (!busy->letGo) std::this_thread::yield();
    return 0;
}

// The argument points to the pause in milliseconds and must stay alive until the thread has read
// it.
uint32_t PauseOnce(void* argument) {
    SleepMs(*static_cast<uint32_t*>(argument));
    return 0;
}

// Time in which a simulated thread does not get to wait counts for nothing on the clock, however long it
// lasts in real time; once every simulated thread waits, the clock runs again.
TEST_F(SimBusTest, ClockIsHeldWhileASimulatedThreadRuns) {
    Busy busy;
    ASSERT_TRUE(StartThread(WorkUntilTold, &busy));
    while (!busy.running) std::this_thread::yield();
    const uint32_t before = GetTicks();
    // A real sleep, as long as 2000 virtual ms would take, which a running clock would show in the
    // next comparison.
    std::this_thread::sleep_for(SimRealDuration(2000));
    EXPECT_EQ(GetTicks(), before);
    // Must come before the stop, because a thread that is not lifelong is waited for until it ends
    // by itself.
    busy.letGo = true;
    ASSERT_TRUE(SimStopThreads());

    uint32_t pause = 100;
    // The counterpart: this thread waits in the platform, so the clock has to move on by at least
    // its pause.
    const uint32_t start = GetTicks();
    ASSERT_TRUE(StartThread(PauseOnce, &pause));
    ASSERT_TRUE(SimStopThreads());
    EXPECT_GE(GetTicks() - start, pause);
}

// As the monitor does: never returns.
uint32_t LapForEver(void* argument) {
    auto* laps = static_cast<std::atomic<uint32_t>*>(argument);
    // The loop has no exit of its own, so the thread ends only when SimStopThreads ends it.
    for (;;) {
        ++*laps;
        SleepMs(5);
    }
}

// As a worker does: pauses, and ends by itself.
uint32_t PauseThenFinish(void* argument) {
    // With several pauses, a stop that ended the thread at one of them would leave the flag unset.
    for (int pause = 0; pause < 3; ++pause) SleepMs(50);
    *static_cast<std::atomic<bool>*>(argument) = true;
    return 0;
}

// The switch applies to threads started while it is on. It goes off again at once, or the next
// ordinary thread would count as lifelong and be ended midway.
void StartLifelong(std::atomic<uint32_t>* laps) {
    SimStartLifelongThreads(true);
    EXPECT_TRUE(StartThread(LapForEver, laps));
    SimStartLifelongThreads(false);
}

TEST_F(SimBusTest, ThreadsAreCountedStoppedAndCanBeRefused) {
    std::atomic<uint32_t> laps{0};
    std::atomic<bool> finished{false};
    const uint32_t started = SimThreadsStarted();
    SimFailThreadStarts(1);
    EXPECT_FALSE(StartThread(PauseThenFinish, &finished));
    StartLifelong(&laps);
    EXPECT_TRUE(StartThread(PauseThenFinish, &finished));
    // Two and not three, as the refused start is not counted.
    EXPECT_EQ(SimThreadsStarted() - started, 2u);
    EXPECT_EQ(SimRunningThreads(), 2u);
    while (laps < 4) std::this_thread::yield();
    EXPECT_TRUE(SimStopThreads());
    EXPECT_EQ(SimRunningThreads(), 0u);
    EXPECT_TRUE(finished.load()) << "a thread that is not lifelong runs to its end, pauses and all";

    // The stop is over: a lifelong thread started afterwards runs until the next one.
    StartLifelong(&laps);
    // The count goes on from the first thread's laps, so progress is measured from here and not
    // from 0.
    const uint32_t before = laps.load();
    while (laps < before + 4) std::this_thread::yield();
    EXPECT_TRUE(SimStopThreads());
    EXPECT_EQ(SimRunningThreads(), 0u);
}

// heldInside is 0 until the thread has the lock, then 1 if SimTxidLockHeld agreed inside the
// thread and 2 if it did not.
struct LockHolder {
    std::atomic<int> heldInside{0};
    std::atomic<bool> letGo{false};
};

// Holds the lock until told to let go, so that what the test sees meanwhile does not hang on timing.
uint32_t HoldTheLock(void* argument) {
    auto* holder = static_cast<LockHolder*>(argument);
    LockTxid();
    // Written only after LockTxid returns, so any value but 0 also tells the test that the lock is
    // taken.
    holder->heldInside = SimTxidLockHeld() ? 1 : 2;
    while (!holder->letGo) std::this_thread::yield();
    UnlockTxid();
    return 0;
}

TEST_F(SimBusTest, TxidLockKnowsItsHolder) {
    ASSERT_TRUE(CreateTxidMutex());
    LockHolder holder;
    ASSERT_TRUE(StartThread(HoldTheLock, &holder));
    while (holder.heldInside == 0) std::this_thread::yield();
    EXPECT_EQ(holder.heldInside, 1);
    // Asked from the test's thread, which does not hold the lock; the next call asks about all
    // threads.
    EXPECT_FALSE(SimTxidLockHeld());
    EXPECT_TRUE(SimTxidLockHeldByAnyone());
    // Read while the thread holds the lock, so its taking is already included and the test's own
    // adds exactly one.
    const uint32_t taken = SimTxidLocksTaken();
    // Has to precede LockTxid, or the thread would wait for letGo and the test for the lock,
    // without end.
    holder.letGo = true;
    LockTxid();  // waits for the thread's release
    EXPECT_TRUE(SimTxidLockHeld());
    EXPECT_EQ(SimTxidLocksTaken(), taken + 1);
    UnlockTxid();
    EXPECT_FALSE(SimTxidLockHeldByAnyone());
    SimFailTxidMutexCreation(true);
    EXPECT_FALSE(CreateTxidMutex());
    SimFailTxidMutexCreation(false);
}

}  // namespace
