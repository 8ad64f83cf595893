// The transmitter ID field on Update: which number is the operator's, and when the counter takes it.
#include <gtest/gtest.h>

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

namespace {

std::vector<uint32_t> CounterAtUnlock;

void RecordCounterAtUnlock() { CounterAtUnlock.push_back(NextTxid.load()); }

class TxidFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimRegistryClear();
        SimFieldsReset();
        SimSetMessageHook([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
        NextTxid = 1000;
        CounterAtUnlock.clear();
        ShowNextTxid();
        SetFieldNumber(IDC_COMPANY_CODE, 1);
        SimSetChecked(IDC_HOPS16, true);
    }
    void TearDown() override {
        SimSetTxidUnlockObserver(nullptr);
        SimSetMessageHook(nullptr);
        SimRegistryClear();
    }
};

// The field still shows 1000 while hand-outs have moved the counter on; the operator types 1000 again.
TEST_F(TxidFieldTest, TheShownNumberRetypedIsTakenAfterHandOuts) {
    EXPECT_EQ(HandOut(), 1000u);
    EXPECT_EQ(HandOut(), 1001u);
    SimTypeIntoField(IDC_TXID, u"1000");

    ReadProvisioningInputs();
    EXPECT_EQ(NextTxid, 1000u);
    EXPECT_EQ(HandOut(), 1000u);
}

// A worker handing out an ID takes the lock too: the typed number must be the counter before the lock goes.
TEST_F(TxidFieldTest, TheTypedNumberIsStoredWhileTheLockIsHeld) {
    SimTypeIntoField(IDC_TXID, u"5000");
    SimSetTxidUnlockObserver(RecordCounterAtUnlock);
    ReadProvisioningInputs();
    SimSetTxidUnlockObserver(nullptr);
    EXPECT_EQ(CounterAtUnlock, std::vector<uint32_t>({5000}));
    EXPECT_EQ(NextTxid, 5000u);
}

}  // namespace
