// The station's ID block as the operator meets it: a press that uses it up part-way, and a typed start ID
// above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "engine_fixture.h"
#include "res/resource.h"
#include "platform/window.h"
#include "sim/platform/fields_sim.h"
#include "sim/platform/window_sim.h"

namespace engine {
namespace {

// Provisioning from 1000 on a station whose block ends at 1001, with the result record kept.
class IdBlockTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Provisioning();
        NextTxid = 1000;
        TxidBlockSet = true;
        TxidBlockLast = 1001;
        SimRecordFilePlace(RESULTS_FILE_NAME);
        LoadResultRecord();
    }
};

const char16_t USED_UP[] =
    u"The ID block of this station is used up: its last transmitter ID, 1001, has been given out. Nothing was sent "
    u"to the transmitter. Set a new block for this station before provisioning more.";

uint32_t SentTxid(uint32_t id) { return GetLe32(SimBusDeviceSnapshot(id).settings.data()); }

// Three transmitters, two IDs left: two are provisioned with the block's last IDs, the third is sent nothing,
// fails with the box that names the last ID, and the record accounts for the two.
TEST_F(IdBlockTest, ABlockUsedUpPartWayThroughAPressFailsOnlyTheJobsBeyondIt) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(Attach(Leaving()));
    SimWindowStart();
    ASSERT_TRUE(WaitListed(ids));
    ASSERT_TRUE(SimPressUpdate());
    for (uint32_t id : ids) ASSERT_TRUE(WaitRemoved(id));

    std::vector<uint32_t> provisioned;
    uint32_t untouched = 0;
    for (uint32_t id : ids) {
        const SimDevice device = SimBusDeviceSnapshot(id);
        if (device.commandCounts[CMD_ERASE_SETTINGS] > 0) {
            provisioned.push_back(SentTxid(id));
            EXPECT_EQ(StatusAtRemoval(SimBusPath(id)), "Update was successful.");
        } else {
            ++untouched;
            for (uint32_t command : {CMD_ERASE, CMD_WRITE_SETTINGS, CMD_WRITE, CMD_COMPLETE}) {
                EXPECT_EQ(device.commandCounts[command], 0u) << "nothing sent";
            }
            EXPECT_EQ(StatusAtRemoval(SimBusPath(id)), "Update failed.");
        }
    }
    std::sort(provisioned.begin(), provisioned.end());
    EXPECT_EQ(provisioned, (std::vector<uint32_t>{1000, 1001}));
    EXPECT_EQ(untouched, 1u);
    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, USED_UP);
    EXPECT_EQ(NextTxid, 1002u) << "the counter stops one past the block";
    uint32_t stored = 0;
    ASSERT_TRUE(SimRegistryGetDword(&stored));
    EXPECT_EQ(stored, 1002u);
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1002");

    const std::string content = SimRecordFileContent();
    for (const char* id : {",1000,1,16,started,,", ",1000,1,16,succeeded,,", ",1001,1,16,started,,",
                           ",1001,1,16,succeeded,,"}) {
        EXPECT_NE(content.find(id), std::string::npos) << id;
    }
    EXPECT_EQ(content.find(",1002,"), std::string::npos) << "no line names an ID beyond the block";
    EXPECT_EQ(content.find(",failed,"), std::string::npos) << "the refused job took nothing and has no line";
}

// A start ID typed above the block starts nothing; the field shows the next ID again, and the next press
// provisions from it.
TEST_F(IdBlockTest, ATypedStartIdAboveTheBlockStartsNoJob) {
    const uint32_t id = Attach(Leaving());
    SimWindowStart();
    ASSERT_TRUE(WaitListed({id}));
    SimTypeIntoField(IDC_TXID, u"1002");
    SimHoldBoxes(true);
    std::thread press([] { EXPECT_TRUE(SimPressUpdate()); });
    ASSERT_TRUE(WaitUntil([] { return SimMessageBoxes().size() == 1; }));
    // While the box is open, an Update (the operator's, or an automatic start) no longer meets the number.
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");
    EXPECT_FALSE(FieldModified(IDC_TXID));
    SimHoldBoxes(false);
    SimReleaseBoxes();
    press.join();
    ASSERT_TRUE(WaitUntil([] { return !SimMessageBoxes()[0].open; }));
    EXPECT_NE(SimMessageBoxes()[0].text.find(u"whose last ID is 1001."), std::u16string::npos);
    EXPECT_TRUE(RowShows(SimBusPath(id), u"Ready for update")) << "no job was started";
    EXPECT_EQ(SimBusDeviceSnapshot(id).requestsReceived, 2u);
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");

    ASSERT_TRUE(SimPressUpdate());
    ASSERT_TRUE(WaitRemoved(id));
    EXPECT_EQ(SentTxid(id), 1000u);
}

// Automatic start meets the block as Update does: a typed ID above it is refused when the next transmitter
// is attached, which then waits ready; the next one attached starts both from the counter, each recorded;
// one past the block fails with the used-up box and no line.
TEST_F(IdBlockTest, AutomaticStartKeepsTheBlockAndTheRecord) {
    SimWindowStart();
    ASSERT_TRUE(SimClickAutoStart());
    SimTypeIntoField(IDC_TXID, u"1005");

    const uint32_t first = Attach(Leaving());
    ASSERT_TRUE(WaitUntil([] { return SimMessageBoxes().size() == 1 && !SimMessageBoxes()[0].open; }));
    EXPECT_NE(SimMessageBoxes()[0].text.find(u"whose last ID is 1001."), std::u16string::npos);
    EXPECT_TRUE(RowShows(SimBusPath(first), u"Ready for update")) << "the refused start left it waiting";
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");

    const uint32_t second = Attach(Leaving());
    ASSERT_TRUE(WaitRemoved(first));
    ASSERT_TRUE(WaitRemoved(second));
    std::vector<uint32_t> sent = {SentTxid(first), SentTxid(second)};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<uint32_t>{1000, 1001}));

    const uint32_t third = Attach(Leaving());
    ASSERT_TRUE(WaitRemoved(third));
    ASSERT_EQ(SimMessageBoxes().size(), 2u);
    EXPECT_EQ(SimMessageBoxes()[1].text, USED_UP);
    EXPECT_EQ(SimBusDeviceSnapshot(third).commandCounts[CMD_ERASE_SETTINGS], 0u);

    const std::string content = SimRecordFileContent();
    for (const char* line : {",1000,1,16,started,,", ",1000,1,16,succeeded,,", ",1001,1,16,started,,",
                             ",1001,1,16,succeeded,,"}) {
        EXPECT_NE(content.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(content.find(SimUtf8(SimBusPath(third))), std::string::npos) << "the refused job has no line";
}

}  // namespace
}  // namespace engine
