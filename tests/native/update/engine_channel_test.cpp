// The channel from the engine to the window on its own: a headless window whose procedure hands every
// engine record to the test's handler, which writes down what it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "engine_fixture.h"
#include "update/engine_channel.h"

namespace engine {
namespace {

DeviceHandle Handle(uintptr_t n) { return reinterpret_cast<DeviceHandle>(0x9000 + 16 * n); }

struct Handled {
    uint32_t kind;
    DeviceHandle handle;
    uint32_t statusWord;
    std::u16string path;  // of an added entry
    bool onUiThread;
};

std::mutex HandledMutex;
std::vector<Handled> HandledRecords;
std::thread::id UiThread;

// Answers a copy with an entry whose path names the handle asked for.
std::u16string PathFor(DeviceHandle handle) {
    return U16(("entry of " + std::to_string(reinterpret_cast<uintptr_t>(handle))).c_str());
}

void WriteDown(EngineRecord* record) {
    std::lock_guard<std::mutex> lock(HandledMutex);
    HandledRecords.push_back(Handled{record->kind, record->handle, record->statusWord, record->entry.path,
                                     std::this_thread::get_id() == UiThread});
    if (record->kind != UM_GET_DEVICE) return;
    record->entry = DeviceEntry();
    record->entry.link.handle = record->handle;
    const std::u16string path = PathFor(record->handle);
    std::memcpy(record->entry.path, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    record->answered = true;
}

intptr_t ChannelWindow(uint32_t message) {
    if (message == WINDOW_INIT) {
        UiThread = std::this_thread::get_id();
        return 1;
    }
    if (!IsEngineMessage(message)) return 0;
    HandleEngineRecords(WriteDown);
    return 1;
}

std::vector<Handled> HandledSoFar() {
    std::lock_guard<std::mutex> lock(HandledMutex);
    return HandledRecords;
}

class EngineChannelTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SimSetWindowProcedure(ChannelWindow);
        std::lock_guard<std::mutex> lock(HandledMutex);
        HandledRecords.clear();
    }

    // The UI thread stands in a message of its own until LetGo, so that senders queue behind it.
    void HoldTheWindow() {
        hold::Arm();
        holder = std::thread([] { SendToMainWindow(WINDOW_QUERY_END_SESSION, 0, 0); });
        hold::WaitHeld();
    }

    void LetGo() {
        hold::LetGo();
        holder.join();
    }

    std::thread holder;
};

// Records of several senders reach the window in the order they were queued, each once, on the UI thread,
// whichever wake the window takes first; a sender returns only once its own has been handled.
TEST_F(EngineChannelTest, RecordsAreHandledOnceEachInTheOrderQueued) {
    SimWindowStart();
    HoldTheWindow();
    std::vector<std::thread> senders;
    std::vector<int> handledWhenReturned(4, -1);
    auto send = [&senders, &handledWhenReturned](int index, std::function<bool()> sender) {
        senders.emplace_back([index, sender, &handledWhenReturned] {
            EXPECT_TRUE(sender());
            handledWhenReturned[index] = int(HandledSoFar().size());
        });
        const uint32_t waiting = uint32_t(senders.size());
        EXPECT_TRUE(WaitUntil([waiting] { return SimSentMessagesWaiting() == waiting; }));
    };
    DeviceEntry found = DeviceEntry();
    found.link.handle = Handle(1);
    std::memcpy(found.path, u"found", sizeof u"found");
    send(0, [found] { return SendListing(found); });
    send(1, [] { return SendStatus(Handle(2), StatusWord(40, JOB_PROGRAMMING)); });
    send(2, [] { return SendRemoval(Handle(3)); });
    send(3, [] { return SendStatus(Handle(4), StatusWord(0, JOB_FAILED)); });
    LetGo();
    for (std::thread& sender : senders) sender.join();

    const std::vector<Handled> handled = HandledSoFar();
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled[0].kind, UM_ADD_DEVICE);
    EXPECT_EQ(handled[0].handle, Handle(1));
    EXPECT_EQ(handled[0].path, u"found");
    EXPECT_EQ(handled[1].kind, UM_SET_STATUS);
    EXPECT_EQ(handled[1].handle, Handle(2));
    EXPECT_EQ(handled[1].statusWord, StatusWord(40, JOB_PROGRAMMING));
    EXPECT_EQ(handled[2].kind, UM_REMOVE_DEVICE);
    EXPECT_EQ(handled[2].handle, Handle(3));
    EXPECT_EQ(handled[3].kind, UM_SET_STATUS);
    EXPECT_EQ(handled[3].statusWord, StatusWord(0, JOB_FAILED));
    for (const Handled& record : handled) EXPECT_TRUE(record.onUiThread);
    for (int index = 0; index < 4; ++index) EXPECT_GE(handledWhenReturned[index], index + 1) << "sender " << index;

    // Every wake since found nothing: a further one, forged, finds nothing either.
    EXPECT_EQ(SendToMainWindow(UM_SET_STATUS, StatusWord(0, JOB_SUCCEEDED), intptr_t(Handle(2))), 1);
    EXPECT_EQ(HandledSoFar().size(), 4u);
}

// Workers asking for their entries at once each get the one for their own handle back.
TEST_F(EngineChannelTest, EachCopyGoesBackToTheWorkerThatAskedForIt) {
    SimWindowStart();
    constexpr uintptr_t WORKERS = MAX_DEVICES;
    constexpr int ROUNDS = 20;
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (uintptr_t n = 1; n <= WORKERS; ++n) {
        workers.emplace_back([n, &wrong] {
            for (int round = 0; round < ROUNDS; ++round) {
                DeviceEntry copy = DeviceEntry();
                if (!CopyListedEntry(Handle(n), &copy) || copy.link.handle != Handle(n) ||
                    copy.path != PathFor(Handle(n)))
                    ++wrong;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(HandledSoFar().size(), WORKERS * ROUNDS);
}

// Another program sends the engine's numbers with whatever parameters: the window is woken and finds nothing.
TEST_F(EngineChannelTest, AWakeFromElsewhereFindsNothingToHandle) {
    SimWindowStart();
    DeviceEntry entry = DeviceEntry();
    for (uint32_t message = UM_ADD_DEVICE; message <= UM_REMOVE_DEVICE; ++message) {
        EXPECT_EQ(SendToMainWindow(message, 0, 0), 1);
        EXPECT_EQ(SendToMainWindow(message, StatusWord(0, JOB_SUCCEEDED), intptr_t(Handle(1))), 1);
        EXPECT_EQ(SendToMainWindow(message, reinterpret_cast<uintptr_t>(&entry), intptr_t(&entry)), 1);
    }
    EXPECT_TRUE(HandledSoFar().empty());
}

// A sender whose window is gone has its record withdrawn: no window handles it later.
TEST_F(EngineChannelTest, ARecordTheWindowDidNotTakeIsWithdrawn) {
    DeviceEntry found = DeviceEntry();
    found.link.handle = Handle(1);
    EXPECT_FALSE(SendListing(found)) << "no window";
    DeviceEntry copy = DeviceEntry();
    copy.path[0] = u'x';
    EXPECT_FALSE(CopyListedEntry(Handle(2), &copy));
    EXPECT_EQ(copy.path[0], u'x') << "left as it was";
    // More than the queue holds, so a record left behind would also leave no room.
    for (uint32_t i = 0; i < 2 * MAX_DEVICES; ++i) EXPECT_FALSE(SendStatus(Handle(3), StatusWord(0, JOB_FAILED)));

    SimWindowStart();
    EXPECT_EQ(SendToMainWindow(UM_ADD_DEVICE, 0, 0), 1);
    EXPECT_TRUE(HandledSoFar().empty());
    EXPECT_TRUE(SendRemoval(Handle(4)));
    ASSERT_EQ(HandledSoFar().size(), 1u);
    EXPECT_EQ(HandledSoFar()[0].kind, UM_REMOVE_DEVICE);
}

}  // namespace
}  // namespace engine
