// The provisioning fields: what Update takes over from them, and what the ID field shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provisioning_fields.h"
#include "common/settings.h"
#include "hand_out.h"
#include "platform/window.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"
#include "sim/platform/fields_sim.h"
#include "sim/platform/registry_sim.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"
#include "test_names.h"

namespace {

uint32_t StoredDword() {
    uint32_t value = 0;
    EXPECT_TRUE(SimRegistryGetDword(&value)) << "the registry holds a 4-byte REG_DWORD";
    return value;
}

// ---- the provisioning fields ----------------------------------------------------------------------------

class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimRegistryClear();
        SimFieldsReset();
        SimWindowReset();
        NextTxid = DEFAULT_TXID;
        TxidBlockSet = false;
        TxidBlockLast = 0;
        CompanyCode = 1;
        Use32Hops = false;
        // As the main window leaves them after initialisation.
        ShowNextTxid();
        SetFieldNumber(IDC_COMPANY_CODE, CompanyCode);
        SimSetChecked(IDC_HOPS16, true);
    }
    void TearDown() override { SimRegistryClear(); }
};

struct InputCase {
    const char* name;
    const char16_t* txidText;     // typed into the transmitter ID field; null: left alone
    const char16_t* companyText;  // typed into the company code field; null: left alone
    int clicked;                  // radio button clicked, 0 for none
    uint32_t nextTxid;
    uint16_t companyCode;
    bool use32Hops;
};

const InputCase INPUT_CASES[] = {
    {"nothing touched", nullptr, nullptr, 0, 1000, 1, false},
    {"typed transmitter ID", u"5000", nullptr, 0, 5000, 1, false},
    {"typed transmitter ID with leading zeros", u"0005000", nullptr, 0, 5000, 1, false},
    {"largest transmitter ID", u"4294967295", nullptr, 0, 4294967295u, 1, false},
    {"transmitter ID zero", u"0", nullptr, 0, 0, 1, false},
    {"transmitter ID beyond 32 bits", u"4294967296", nullptr, 0, 1000, 1, false},
    {"emptied transmitter ID", u"", nullptr, 0, 1000, 1, false},
    {"company code beyond 16 bits", nullptr, u"70000", 0, 1000, 4464, false},
    {"largest company code", nullptr, u"65535", 0, 1000, 65535, false},
    {"company code zero", nullptr, u"0", 0, 1000, 0, false},
    {"emptied company code", nullptr, u"", 0, 1000, 1, false},
    {"32 hops chosen", nullptr, nullptr, IDC_HOPS32, 1000, 1, true},
    {"16 hops chosen again", nullptr, nullptr, IDC_HOPS16, 1000, 1, false},
};

class InputTest : public FieldsTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, UpdateTakesOverWhatTheOperatorEntered) {
    const InputCase& c = GetParam();
    SimRegistrySetDword(1234);
    const uint32_t writesBefore = SimRegistryWriteCount();
    if (c.clicked == IDC_HOPS16) SimSetChecked(IDC_HOPS32, true);
    if (c.txidText) SimTypeIntoField(IDC_TXID, c.txidText);
    if (c.companyText) SimTypeIntoField(IDC_COMPANY_CODE, c.companyText);
    if (c.clicked) SimSetChecked(c.clicked, true);
    const uint32_t locksBefore = SimTxidLocksTaken();

    ReadProvisioningInputs();

    EXPECT_EQ(NextTxid, c.nextTxid);
    EXPECT_EQ(CompanyCode, c.companyCode);
    EXPECT_EQ(Use32Hops, c.use32Hops);
    EXPECT_EQ(SimRegistryWriteCount(), writesBefore) << "Update writes nothing to the registry";
    EXPECT_EQ(StoredDword(), 1234u);
    if (c.companyText) {
        EXPECT_EQ(SimFieldText(IDC_COMPANY_CODE), std::u16string(c.companyText)) << "the typed digits stay";
    }
    if (c.nextTxid != DEFAULT_TXID) {
        EXPECT_EQ(SimTxidLocksTaken(), locksBefore + 1) << "the new counter is stored under the lock";
        EXPECT_EQ(SimFieldText(IDC_TXID), std::u16string(c.txidText)) << "the typed digits stay";
        EXPECT_FALSE(FieldModified(IDC_TXID)) << "the taken number is not taken again unless edited";
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, InputTest, ::testing::ValuesIn(INPUT_CASES),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return TestName(info.param.name); });

// A station's block bounds what may be typed: its last ID is taken, one past it is refused with a box that
// names the last ID, and the field shows the counter again.
struct TypedInBlockCase {
    const char* name;
    bool block;
    uint32_t last;
    const char16_t* typed;
    uint32_t value;  // the typed number
    bool taken;
};

const TypedInBlockCase TYPED_IN_BLOCK_CASES[] = {
    {"no block, the largest ID", false, 0, u"4294967295", 4294967295u, true},
    {"the block's last ID", true, 5000, u"5000", 5000, true},
    {"one past the block", true, 5000, u"5001", 5001, false},
    {"far above the block", true, 5000, u"4294967295", 4294967295u, false},
    {"below the counter, inside the block", true, 5000, u"10", 10, true},
};

class TypedInBlockTest : public FieldsTest, public ::testing::WithParamInterface<TypedInBlockCase> {};

TEST_P(TypedInBlockTest, ATypedStartIdAboveTheBlockIsRefused) {
    const TypedInBlockCase& c = GetParam();
    TxidBlockSet = c.block;
    TxidBlockLast = c.last;
    NextTxid = 1200;
    ShowNextTxid();
    SimTypeIntoField(IDC_COMPANY_CODE, u"77");
    SimTypeIntoField(IDC_TXID, c.typed);

    EXPECT_EQ(ReadProvisioningInputs(), c.taken);

    const std::vector<SimMessageBox> boxes = SimMessageBoxes();
    if (c.taken) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(SimFieldText(IDC_TXID), std::u16string(c.typed));
        EXPECT_EQ(HandOut(), c.value);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"The transmitter ID typed is above the ID block of this station, whose last ID is 5000. It is not "
              u"taken, and nothing was started: the field shows the next ID again.");
    EXPECT_EQ(NextTxid, 1200u) << "the typed number is not taken";
    EXPECT_EQ(CompanyCode, 1u) << "nor anything else of this press";
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1200");
    EXPECT_FALSE(FieldModified(IDC_TXID));
    EXPECT_TRUE(ReadProvisioningInputs()) << "the field as it now stands is taken";
}

INSTANTIATE_TEST_SUITE_P(Block, TypedInBlockTest, ::testing::ValuesIn(TYPED_IN_BLOCK_CASES),
                         [](const ::testing::TestParamInfo<TypedInBlockCase>& info) { return TestName(info.param.name); });

TEST_F(FieldsTest, StaleShownIdIsNotTakenBackOnUpdate) {
    // Jobs of an earlier press take IDs while the field still shows the number it showed before; a job
    // that fails leaves it so. Pressing Update again must not hand those IDs out a second time.
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");
    EXPECT_EQ(HandOut(), 1000u);
    EXPECT_EQ(HandOut(), 1001u);

    ReadProvisioningInputs();
    EXPECT_EQ(NextTxid, 1002u);
    EXPECT_EQ(HandOut(), 1002u);
    EXPECT_EQ(StoredDword(), 1003u);
}

TEST_F(FieldsTest, TypedIdIsTakenOnceOnly) {
    SimTypeIntoField(IDC_TXID, u"05000");
    ReadProvisioningInputs();
    EXPECT_EQ(HandOut(), 5000u);

    ReadProvisioningInputs();  // a second press with the field as it was left
    EXPECT_EQ(HandOut(), 5001u);

    ShowNextTxid();
    EXPECT_EQ(SimFieldText(IDC_TXID), u"5002");
    EXPECT_FALSE(FieldModified(IDC_TXID));
}

TEST_F(FieldsTest, NumberPutThereWithoutTheModifiedMarkIsTakenWhenItDiffersFromTheShownOne) {
    // Text set by another program (WM_SETTEXT) carries no modified mark; a new number is still the operator's.
    SimSetFieldText(IDC_TXID, u"7000");
    ReadProvisioningInputs();
    EXPECT_EQ(HandOut(), 7000u);

    // The number that was shown, put back the same way, is not taken: the counter has moved on since.
    SimSetFieldText(IDC_TXID, u"7000");
    ReadProvisioningInputs();
    EXPECT_EQ(HandOut(), 7001u);
}

TEST_F(FieldsTest, ShowingTheCounterReplacesTypedText) {
    SimTypeIntoField(IDC_TXID, u"77");
    NextTxid = 4294967295u;
    ShowNextTxid();
    EXPECT_EQ(SimFieldText(IDC_TXID), u"4294967295");
    EXPECT_FALSE(FieldModified(IDC_TXID));
    ReadProvisioningInputs();
    EXPECT_EQ(NextTxid, 4294967295u);
}

}  // namespace
