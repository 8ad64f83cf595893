// The headless main window that the engine tests stand on: sent messages are handled on its UI thread, one
// at a time, while each sender waits.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"
#include "update/engine_channel.h"

namespace engine {
namespace {

// These are globals because the observer is a plain function without captures, and atomics because
// the UI thread and the test thread both use them.
std::atomic<int> InHandler{0};
std::atomic<int> MostAtOnce{0};
std::atomic<int> OffUiThread{0};
std::atomic<std::thread::id> UiThread{};

// Returns at once, so that pressing Update starts no real job whose own statuses would upset the
// counts.
uint32_t StandInWorker(void*) { return 0; }

void CountOverlap(uint32_t message, uintptr_t, intptr_t) {
    if (message != UM_SET_STATUS) return;
    // A default thread id means that none is recorded yet: the first status fixes the UI thread,
    // and later ones are compared with it.
    if (UiThread.load() == std::thread::id()) UiThread = std::this_thread::get_id();
    if (UiThread.load() != std::this_thread::get_id()) ++OffUiThread;
    const int now = ++InHandler;
    MostAtOnce = std::max(MostAtOnce.load(), now);
    // Staying inside the handler for a while gives a second message time to overlap, if that were
    // possible.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --InHandler;
}

using WindowSimTest = EngineTest;

TEST_F(WindowSimTest, MessagesOfSeveralThreadsAreHandledOneAtATimeOnTheUiThread) {
    InHandler = 0;
    MostAtOnce = 0;
    OffUiThread = 0;
    UiThread = std::thread::id();
    SimSetMessageObserver(CountOverlap);
    SimWindowStart();

    DeviceEntry entry = DeviceEntry();
    entry.link.handle = reinterpret_cast<DeviceHandle>(uintptr_t(0x7010));
    std::memcpy(entry.path, u"fake", sizeof u"fake");
    ASSERT_TRUE(SendListing(entry));
    // Must come before the press, or the worker started by it would be the real one.
    SimDivertThreadStarts(StandInWorker);
    ASSERT_TRUE(SimPressUpdate());

    constexpr int SENDERS = 6;
    constexpr int STATUSES = 40;
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s) {
        // The entry is captured by reference, so the threads must be joined before it goes out of
        // scope.
        senders.emplace_back([&entry, s] {
            for (int r = 0; r < STATUSES; ++r) {
                // Runs through 0 to 100 and starts again: sender 2 at round 21 gives 101, which
                // becomes 0.
                const uint32_t percent = uint32_t(s * STATUSES + r) % 101;
                EXPECT_TRUE(SendStatus(entry.link.handle, StatusWord(percent, JOB_PROGRAMMING)));
            }
        });
    }
    for (std::thread& sender : senders) sender.join();

    EXPECT_EQ(MostAtOnce.load(), 1);
    EXPECT_EQ(OffUiThread.load(), 0);
    EXPECT_EQ(CountMessages(UM_SET_STATUS, false), uint32_t(SENDERS * STATUSES));
    // Every status taken, after the ready status of the add.
    EXPECT_EQ(StatusesShown(u"fake", JOB_PROGRAMMING).size(), size_t(SENDERS * STATUSES));
    EXPECT_EQ(StatusTexts(u"fake"), (std::vector<std::string>{"Ready for update", "Programming flash..."}));
}

TEST_F(WindowSimTest, EndedDialogTakesNoMoreMessages) {
    SimWindowStart();
    ASSERT_TRUE(SimPressClose());
    ASSERT_TRUE(SimDialogEnded());
    DeviceEntry entry = DeviceEntry();
    entry.link.handle = reinterpret_cast<DeviceHandle>(uintptr_t(0x7020));
    EXPECT_FALSE(SendListing(entry));
    // A message sent after the dialog has ended must return 0 instead of leaving its sender
    // waiting.
    EXPECT_EQ(SendToMainWindow(UM_ADD_DEVICE, 0, 0), 0);
    EXPECT_EQ(RowCount(), 0u);
    EXPECT_FALSE(SimPressUpdate());
}

}  // namespace
}  // namespace engine
