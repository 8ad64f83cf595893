#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/settings.h"
#include "platform/fields_sim.h"
#include "platform/registry_sim.h"
#include "platform/system_sim.h"
#include "platform/window.h"
#include "platform/window_sim.h"
#include "provision/hop_table.h"
#include "provision/transmitter_identity.h"
#include "res/resource.h"

namespace {

std::atomic<uint32_t> MessagesUnderLock{0};

intptr_t WatchMessage(uint32_t, uintptr_t, intptr_t) {
    if (SimTxidLockHeld()) ++MessagesUnderLock;
    return 0;
}

std::vector<uint8_t> Dword(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

uint32_t StoredDword() {
    uint32_t value = 0;
    EXPECT_TRUE(SimRegistryGetDword(&value)) << "the registry holds a 4-byte REG_DWORD";
    return value;
}

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimRegistryClear();
        SimFieldsReset();
        NextTxid = DEFAULT_TXID;
        CompanyCode = 1;
        Use32Hops = false;
        MessagesUnderLock = 0;
        SimSetMessageHook(WatchMessage);
    }
    void TearDown() override {
        SimSetMessageHook(nullptr);
        SimRegistryClear();
    }
};

// ---- settings record ------------------------------------------------------------------------------------

TEST_F(IdentityTest, RecordCarriesIdHopTableAndCompanyCode) {
    const std::vector<uint8_t> hops1000 = {0x2A, 0x3B, 0x3F, 0x12, 0x5A, 0x94, 0x76, 0x6A,
                                           0x60, 0x51, 0x33, 0x6E, 0x64, 0x24, 0x2F, 0x8F};
    std::vector<uint8_t> worked = {0xE8, 0x03, 0x00, 0x00};
    worked.insert(worked.end(), hops1000.begin(), hops1000.end());
    worked.insert(worked.end(), hops1000.begin(), hops1000.end());
    worked.insert(worked.end(), {0x01, 0x00});

    const HopTable table32 = GenerateHopTable32(0x12345678);
    std::vector<uint8_t> wide = {0x78, 0x56, 0x34, 0x12};
    wide.insert(wide.end(), table32.channels, table32.channels + 32);
    wide.insert(wide.end(), {0xEF, 0xBE});

    struct Case {
        const char* name;
        uint32_t txid;
        uint16_t company;
        bool use32Hops;
        std::vector<uint8_t> bytes;  // the 38 record bytes
    };
    const Case cases[] = {
        {"ID 1000, company 1, 16 hops", 1000, 1, false, worked},
        {"32 hops and a two-byte company code", 0x12345678, 0xBEEF, true, wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompanyCode = c.company;
        Use32Hops = c.use32Hops;
        SettingsRecord record;
        std::fill(std::begin(record.bytes), std::end(record.bytes), uint8_t(0xAA));
        BuildSettingsRecord(&record, c.txid);
        EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + SETTINGS_RECORD_SIZE), c.bytes);
        EXPECT_EQ(record.bytes[38], 0) << "reserved payload bytes are zero";
        EXPECT_EQ(record.bytes[39], 0);
    }
}

TEST_F(IdentityTest, ChecksumIsTheDevicesNotTheCommonCrc) {
    SettingsRecord record;
    BuildSettingsRecord(&record, 1000);
    EXPECT_EQ(SettingsChecksum(&record), 0xCA76B487u);
    EXPECT_NE(SettingsChecksum(&record), 0xAD70D0CBu);
    EXPECT_EQ(Crc32Update(0, record.bytes, SETTINGS_RECORD_SIZE), 0xAD70D0CBu) << "the common CRC of the record";

    record.bytes[38] = 0x55;
    record.bytes[39] = 0x66;
    EXPECT_EQ(SettingsChecksum(&record), 0xCA76B487u) << "the reserved bytes are outside the checksum";

    SettingsRecord zeros = {};
    EXPECT_EQ(SettingsChecksum(&zeros), 0xFFFFFFFFu);
}

// ---- the stored counter ---------------------------------------------------------------------------------

TEST_F(IdentityTest, UnusableStoredValueStartsAt1000AndIsReplacedByTheFirstHandOut) {
    struct Case {
        const char* name;
        bool present;
        uint32_t type;
        std::vector<uint8_t> bytes;
        bool refuseOpen;
        uint32_t firstId;
    };
    const std::vector<uint8_t> text = {'5', 0, '0', 0, '0', 0, '0', 0, 0, 0};
    const Case cases[] = {
        {"no value", false, 0, {}, false, 1000},
        {"REG_SZ", true, SIM_REG_SZ, text, false, 1000},
        {"REG_BINARY of four bytes", true, SIM_REG_BINARY, Dword(5000), false, 1000},
        {"REG_QWORD", true, SIM_REG_QWORD, {0x88, 0x13, 0, 0, 0, 0, 0, 0}, false, 1000},
        {"REG_DWORD of eight bytes", true, SIM_REG_DWORD, {0x88, 0x13, 0, 0, 0, 0, 0, 0}, false, 1000},
        {"REG_DWORD of two bytes", true, SIM_REG_DWORD, {0x88, 0x13}, false, 1000},
        {"key not openable", true, SIM_REG_DWORD, Dword(5000), true, 1000},
        {"usable value", true, SIM_REG_DWORD, Dword(5000), false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRegistryClear();
        if (c.present) SimRegistrySet(c.type, c.bytes);
        SimRegistryRefuseOpen(c.refuseOpen);
        NextTxid = 77;

        LoadNextTxid();
        EXPECT_EQ(NextTxid, c.firstId);
        EXPECT_EQ(SimRegistryWriteCount(), 0u) << "nothing is written at start-up";

        EXPECT_EQ(AllocateTxid(), c.firstId);
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(SimRegistryGet(&type, &bytes));
        EXPECT_EQ(type, SIM_REG_DWORD);
        EXPECT_EQ(bytes, Dword(c.firstId + 1));
    }
}

TEST_F(IdentityTest, CounterWrapsFromTheLargestId) {
    SimRegistrySetDword(4294967295u);
    LoadNextTxid();
    EXPECT_EQ(AllocateTxid(), 4294967295u);
    EXPECT_EQ(StoredDword(), 0u);
    EXPECT_EQ(AllocateTxid(), 0u);
    EXPECT_EQ(StoredDword(), 1u);
}

TEST_F(IdentityTest, FailedWriteStillAdvancesTheCounter) {
    SimRegistrySetDword(2000);
    LoadNextTxid();
    SimRegistryRefuseWrite(true);
    EXPECT_EQ(AllocateTxid(), 2000u);
    EXPECT_EQ(AllocateTxid(), 2001u);
    EXPECT_EQ(NextTxid, 2002u);
    EXPECT_EQ(SimRegistryWriteCount(), 2u);
    EXPECT_EQ(StoredDword(), 2000u) << "the stored value is the last one that could be written";
}

TEST_F(IdentityTest, ConcurrentHandOutsAreDistinctAndConsecutive) {
    constexpr uint32_t THREADS = 12;
    constexpr uint32_t EACH = 300;
    NextTxid = 4294967295u - 1000;  // the run also crosses the wrap
    const uint32_t first = NextTxid;

    std::vector<std::vector<uint32_t>> taken(THREADS);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (uint32_t i = 0; i < EACH; ++i) taken[t].push_back(AllocateTxid());
        });
    }
    go = true;
    for (std::thread& worker : workers) worker.join();

    std::vector<uint32_t> offsets;
    for (const std::vector<uint32_t>& ids : taken) {
        for (uint32_t id : ids) offsets.push_back(id - first);  // unsigned: counts across the wrap
    }
    std::sort(offsets.begin(), offsets.end());
    ASSERT_EQ(offsets.size(), THREADS * EACH);
    for (uint32_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], i) << "IDs are distinct and consecutive";
    EXPECT_EQ(NextTxid, first + THREADS * EACH);
    EXPECT_EQ(StoredDword(), first + THREADS * EACH) << "the store ends at the last ID + 1";
    EXPECT_EQ(SimRegistryWritesOutsideTxidLock(), 0u);
    EXPECT_EQ(MessagesUnderLock, 0u) << "no window message while the lock is held";
}

// ---- the provisioning fields ----------------------------------------------------------------------------

class FieldsTest : public IdentityTest {
protected:
    void SetUp() override {
        IdentityTest::SetUp();
        // As the main window leaves them after initialisation.
        ShowNextTxid();
        SetFieldNumber(IDC_COMPANY_CODE, CompanyCode);
        SimSetChecked(IDC_HOPS16, true);
    }
};

TEST_F(FieldsTest, UpdateTakesOverWhatTheOperatorEntered) {
    struct Case {
        const char* name;
        const char16_t* txidText;     // typed into the transmitter ID field; null: left alone
        const char16_t* companyText;  // typed into the company code field; null: left alone
        int clicked;                  // radio button clicked, 0 for none
        uint32_t nextTxid;
        uint16_t companyCode;
        bool use32Hops;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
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
}

TEST_F(FieldsTest, StaleShownIdIsNotTakenBackOnUpdate) {
    // Jobs of an earlier press take IDs while the field still shows the number it showed before; a job
    // that fails leaves it so. Pressing Update again must not hand those IDs out a second time.
    EXPECT_EQ(SimFieldText(IDC_TXID), u"1000");
    EXPECT_EQ(AllocateTxid(), 1000u);
    EXPECT_EQ(AllocateTxid(), 1001u);

    ReadProvisioningInputs();
    EXPECT_EQ(NextTxid, 1002u);
    EXPECT_EQ(AllocateTxid(), 1002u);
    EXPECT_EQ(StoredDword(), 1003u);
}

TEST_F(FieldsTest, TypedIdIsTakenOnceOnly) {
    SimTypeIntoField(IDC_TXID, u"05000");
    ReadProvisioningInputs();
    EXPECT_EQ(AllocateTxid(), 5000u);

    ReadProvisioningInputs();  // a second press with the field as it was left
    EXPECT_EQ(AllocateTxid(), 5001u);

    ShowNextTxid();
    EXPECT_EQ(SimFieldText(IDC_TXID), u"5002");
    EXPECT_FALSE(FieldModified(IDC_TXID));
}

TEST_F(FieldsTest, NumberPutThereWithoutTheModifiedMarkIsTakenWhenItDiffersFromTheShownOne) {
    // Text set by another program (WM_SETTEXT) carries no modified mark; a new number is still the operator's.
    SimSetFieldText(IDC_TXID, u"7000");
    ReadProvisioningInputs();
    EXPECT_EQ(AllocateTxid(), 7000u);

    // The number that was shown, put back the same way, is not taken: the counter has moved on since.
    SimSetFieldText(IDC_TXID, u"7000");
    ReadProvisioningInputs();
    EXPECT_EQ(AllocateTxid(), 7001u);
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
