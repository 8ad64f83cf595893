// The main window's own logic, as the program runs it: its initialisation in both modes, once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_window.h"
#include "common/settings.h"
#include "common/text.h"
#include "engine_fixture.h"
#include "platform/window.h"
#include "provision/hop_table.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "sim/platform/fields_sim.h"
#include "sim/platform/registry_sim.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"
#include "test_names.h"
#include "version.h"

namespace engine {
namespace {

// ---- initialisation -------------------------------------------------------------------------------------

const char16_t TITLE[] = u"CORVANE Corvane-ZR5 firmware update";
// The version of the firmware this build embeds, as the build gives it.
const char16_t FIRMWARE_VERSION[] = u"" VK_FIRMWARE_VERSION_STRING;
const int PROVISIONING_CONTROLS[] = {IDC_TXID_LABEL, IDC_TXID, IDC_COMPANY_LABEL, IDC_COMPANY_CODE, IDC_HOPS16, IDC_HOPS32};

using MainWindowTest = EngineTest;

TEST_F(MainWindowTest, NormalModeShowsTitleVersionAndColumnsOnly) {
    SimWindowStart();
    EXPECT_EQ(SimWindowTitle(), TITLE);
    EXPECT_TRUE(SimWindowIconsShown());
    EXPECT_EQ(SimFieldText(IDC_IMAGE_VERSION), FIRMWARE_VERSION);
    EXPECT_TRUE(SimListDetailsView());
    const std::vector<SimListColumn> columns = SimListColumns();
    const std::vector<std::pair<std::u16string, uint32_t>> expected = {
        {u"Bus", 300}, {u"Status", 150}, {u"SW version", 70}, {u"HW version", 70}, {u"Progress", 70}};
    ASSERT_EQ(columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(columns[i].header, expected[i].first) << "column " << i;
        EXPECT_EQ(columns[i].width, expected[i].second) << "column " << i;
    }
    for (int id : PROVISIONING_CONTROLS) EXPECT_FALSE(SimFieldVisible(id)) << "control " << id;
    EXPECT_EQ(SimFieldText(IDC_TXID), u"");
    EXPECT_FALSE(SimFieldVisible(IDC_RECORD_KEPT)) << "no record is kept";
}

// In either mode, the line says that the record is kept and where.
class RecordLineTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordLineTest, TheWindowSaysWhereTheRecordIsKept) {
    if (GetParam()) Provisioning();
    SimRecordFilePlace(RESULTS_FILE_NAME);
    LoadResultRecord();
    SimWindowStart();
    EXPECT_TRUE(SimFieldVisible(IDC_RECORD_KEPT));
    EXPECT_EQ(SimFieldText(IDC_RECORD_KEPT), u"Every result is recorded in C:\\Line 3\\UpdateVeltraK4-results.csv");
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "provisioning" : "normal"); });

TEST_F(MainWindowTest, ProvisioningModeShowsItsFieldsWithTheirStartingValues) {
    Provisioning();
    NextTxid = 4321;
    CompanyCode = 7;
    SimWindowStart();
    EXPECT_EQ(SimWindowTitle(), std::u16string(TITLE) + u" (*) (!)");
    for (int id : PROVISIONING_CONTROLS) EXPECT_TRUE(SimFieldVisible(id)) << "control " << id;
    EXPECT_EQ(SimFieldText(IDC_TXID), u"4321");
    EXPECT_FALSE(FieldModified(IDC_TXID));
    EXPECT_EQ(SimFieldText(IDC_COMPANY_CODE), u"7");
    EXPECT_TRUE(IsButtonChecked(IDC_HOPS16));
    EXPECT_FALSE(IsButtonChecked(IDC_HOPS32));
    EXPECT_EQ(SimFieldText(IDC_IMAGE_VERSION), FIRMWARE_VERSION);
    // The five columns of normal mode with their widths, then the ID each transmitter is given.
    const std::vector<SimListColumn> columns = SimListColumns();
    const std::vector<std::pair<std::u16string, uint32_t>> expected = {
        {u"Bus", 300},       {u"Status", 150},  {u"SW version", 70},
        {u"HW version", 70}, {u"Progress", 70}, {u"Transmitter ID", 90}};
    ASSERT_EQ(columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(columns[i].header, expected[i].first) << "column " << i;
        EXPECT_EQ(columns[i].width, expected[i].second) << "column " << i;
    }
}

TEST_F(MainWindowTest, TitleMarksAreCutToTheBuffer) {
    Provisioning();
    SimSetString(IDS_TITLE, std::u16string(TEXT_UNITS - 3, u'T'));
    SimWindowStart();
    // Room for 259 units: the title's 257, then " " and "(" of the first mark.
    EXPECT_EQ(SimWindowTitle(), std::u16string(TEXT_UNITS - 3, u'T') + u" (");
}

TEST_F(MainWindowTest, MissingStringsLeaveTitleAndHeadersEmpty) {
    SimRemoveString(IDS_TITLE);
    SimRemoveString(IDS_COLUMN_STATUS);
    SimWindowStart();
    EXPECT_EQ(SimWindowTitle(), u"");
    const std::vector<SimListColumn> columns = SimListColumns();
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[1].header, u"");
    EXPECT_EQ(columns[1].width, 150u);
    EXPECT_EQ(columns[2].header, u"SW version");
}

// Any program on the desktop can send the dialog its initialisation again. Only the first is taken: one
// monitor, six columns (provisioning mode's), the title as it was, and the provisioning fields as the operator left them, so
// every device attached afterwards is listed and updated with what the operator chose.
TEST_F(MainWindowTest, SecondInitialisationIsRefused) {
    Provisioning();
    NextTxid = 4321;
    SimWindowStart();
    SimTypeIntoField(IDC_COMPANY_CODE, u"77");
    SimSetChecked(IDC_HOPS32, true);
    SimTypeIntoField(IDC_TXID, u"5000");
    const uint32_t threadsBefore = SimThreadsStarted();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(SendToMainWindow(WINDOW_INIT, 0, 0), 0);

    EXPECT_EQ(SimThreadsStarted(), threadsBefore) << "no second monitor";
    EXPECT_EQ(SimListColumns().size(), 6u);
    EXPECT_EQ(SimWindowTitle(), std::u16string(TITLE) + u" (*) (!)");
    EXPECT_EQ(SimFieldText(IDC_COMPANY_CODE), u"77");
    EXPECT_EQ(SimFieldText(IDC_TXID), u"5000");
    EXPECT_TRUE(FieldModified(IDC_TXID));
    EXPECT_TRUE(IsButtonChecked(IDC_HOPS32));
    EXPECT_FALSE(IsButtonChecked(IDC_HOPS16));

    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(Attach(Leaving()));
    ASSERT_TRUE(WaitListed(ids));
    EXPECT_EQ(RowCount(), ids.size());
    EXPECT_EQ(SimBusOpenHandles(), ids.size()) << "every device held is listed";
    ASSERT_TRUE(SimPressUpdate());
    for (uint32_t id : ids) ASSERT_TRUE(WaitRemoved(id));
    for (uint32_t id : ids) {
        const std::vector<uint8_t> settings = SimBusDeviceSnapshot(id).settings;
        const uint32_t txid = GetLe32(settings.data());
        EXPECT_GE(txid, 5000u);
        EXPECT_LT(txid, 5006u);
        const HopTable table = GenerateHopTable32(txid);
        EXPECT_TRUE(std::equal(table.channels, table.channels + 32, settings.begin() + 4)) << "32 hops";
        EXPECT_EQ(settings[36] | settings[37] << 8, 77) << "company code";
    }
}

}  // namespace
}  // namespace engine
