/*
 * Checks how transmitter IDs are loaded, handed out and stored, and how an ID is packed into a
 * settings record, all against a simulated registry. The code under test keeps its state in
 * globals such as NextTxid and TxidBlockLast, which the fixture resets before each test. The
 * counter tests mostly follow one path: fill the registry, call LoadNextTxid to bring the stored
 * values into the globals, take IDs through HandOut or AllocateTxid, then compare the globals with
 * the store. A message hook watches for window messages sent under the ID lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/settings.h"
#include "hand_out.h"
#include "platform/window.h"
#include "provision/hop_table.h"
#include "provision/transmitter_identity.h"
#include "sim/platform/registry_sim.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"

namespace {

// Atomic because several hand-out threads may run the hook at once.
std::atomic<uint32_t> MessagesUnderLock{0};

// SimTxidLockHeld answers for the calling thread only, so a message sent while some other thread
// holds the lock is not counted.
intptr_t WatchMessage(uint32_t, uintptr_t, intptr_t) {
    if (SimTxidLockHeld()) ++MessagesUnderLock;
    return 0;
}

// Lowest byte first, as a REG_DWORD is stored: 5000 is 0x1388 and becomes 88 13 00 00.
std::vector<uint8_t> Dword(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// A missing value fails the calling test but lets it run on. ASSERT_TRUE is not possible here,
// since it needs a function that returns void.
uint32_t StoredDword() {
    uint32_t value = 0;
    EXPECT_TRUE(SimRegistryGetDword(&value)) << "the registry holds a 4-byte REG_DWORD";
    return value;
}

class IdentityTest : public ::testing::Test {
protected:
    // The globals outlive a test, so without this reset the counter or block of one test would
    // carry over into the next.
    void SetUp() override {
        SimRegistryClear();
        NextTxid = DEFAULT_TXID;
        TxidBlockSet = false;
        TxidBlockLast = 0;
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
    // The record holds the ID in 4 bytes, lowest first (1000 is 0x03E8), then 32 channel bytes and
    // 2 company bytes, 38 in all.
    std::vector<uint8_t> worked = {0xE8, 0x03, 0x00, 0x00};
    worked.insert(worked.end(), hops1000.begin(), hops1000.end());
    // A table of 16 hops is written twice to fill the 32 channel bytes.
    worked.insert(worked.end(), hops1000.begin(), hops1000.end());
    worked.insert(worked.end(), {0x01, 0x00});

    // The expected channels come from the generator itself, so this case checks where the record
    // puts them, not which channels are chosen.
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
        // Filling with 0xAA first makes a byte that BuildSettingsRecord leaves unwritten show up,
        // the two reserved ones included.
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
    // Guards against swapping in the shared Crc32Update, which gives this other value over the
    // same 38 bytes.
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
    // Which values the system's query refuses is the platform's matter: the simulated registry's filter
    // has its own test, the real one is checked under Wine. Here one refused value stands for them all.
    const std::vector<uint8_t> text = {'5', 0, '0', 0, '0', 0, '0', 0, 0, 0};
    const Case cases[] = {
        {"no value", false, 0, {}, false, 1000},
        {"value refused by the query", true, SIM_REG_SZ, text, false, 1000},
        {"key not openable", true, SIM_REG_DWORD, Dword(5000), true, 1000},
        {"usable value", true, SIM_REG_DWORD, Dword(5000), false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRegistryClear();
        if (c.present) SimRegistrySet(c.type, c.bytes);
        // Only opening for the load is refused: in this case too, the first hand-out is expected
        // to replace the stored value.
        SimRegistryRefuseOpen(c.refuseOpen);
        // No case expects 77, so a load that leaves the counter untouched fails.
        NextTxid = 77;

        LoadNextTxid();
        EXPECT_EQ(NextTxid, c.firstId);
        EXPECT_EQ(SimRegistryWriteCount(), 0u) << "nothing is written at start-up";

        EXPECT_EQ(HandOut(), c.firstId);
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(SimRegistryGet(&type, &bytes));
        // The type is compared as well, because the text case must end with its REG_SZ turned into
        // a REG_DWORD.
        EXPECT_EQ(type, SIM_REG_DWORD);
        EXPECT_EQ(bytes, Dword(c.firstId + 1));
    }
}

// Without a block, 0 is an ID like the others: 4294967295 + 1 wraps to 0 in 32 bits and counting
// goes on from there.
TEST_F(IdentityTest, CounterWrapsFromTheLargestId) {
    SimRegistrySetDword(4294967295u);
    LoadNextTxid();
    EXPECT_EQ(HandOut(), 4294967295u);
    EXPECT_EQ(StoredDword(), 0u);
    EXPECT_EQ(HandOut(), 0u);
    EXPECT_EQ(StoredDword(), 1u);
}

// ---- the station's block ---------------------------------------------------------------------------------

constexpr int64_t REFUSED = -1;

TEST_F(IdentityTest, ABlockHandsOutUpToItsLastIdAndNeverWraps) {
    struct Case {
        const char* name;
        uint32_t next;                  // TXID
        bool blockSet;                  // a TXIDLast that counts
        uint32_t lastType;
        std::vector<uint8_t> lastBytes;
        std::vector<int64_t> handOuts;  // each attempt's ID, or REFUSED
        uint32_t storedAfter;           // TXID then
    };
    // The digits 1002 as UTF-16 text. Taken as a limit they would refuse the third hand-out, 1003.
    const std::vector<uint8_t> text = {'1', 0, '0', 0, '0', 0, '2', 0, 0, 0};
    // In the fourth case, handing out 4294967295 would store 0, which is below the limit again,
    // and the block would start over. It therefore ends one ID early, with 4294967295 left in the
    // store.
    const Case cases[] = {
        {"the last ID is handed out, then none", 1001, true, SIM_REG_DWORD, Dword(1002), {1001, 1002, REFUSED}, 1003},
        {"one past the last ID", 1003, true, SIM_REG_DWORD, Dword(1002), {REFUSED, REFUSED}, 1003},
        {"a block of the one ID 0", 0, true, SIM_REG_DWORD, Dword(0), {0, REFUSED}, 1},
        {"a block up to the largest ID stops before the counter would wrap", 4294967294u, true, SIM_REG_DWORD,
         Dword(4294967295u), {4294967294u, REFUSED}, 4294967295u},
        {"no block: the counter wraps", 4294967295u, false, 0, {}, {4294967295u, 0, 1}, 2},
        {"a last ID that is not a 4-byte REG_DWORD sets no block", 1001, false, SIM_REG_SZ, text, {1001, 1002, 1003},
         1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRegistryClear();
        SimRegistrySetDword(c.next);
        // An absent last ID differs from a last ID of 0, which is a real limit and allows the one
        // ID 0.
        if (!c.lastBytes.empty()) SimRegistrySetLast(c.lastType, c.lastBytes);
        LoadNextTxid();
        EXPECT_EQ(TxidBlockSet, c.blockSet);

        // 64 bits wide, since REFUSED cut to 32 bits would equal the valid ID 4294967295.
        for (int64_t expected : c.handOuts) {
            const uint32_t writesBefore = SimRegistryWriteCount();
            uint32_t id = 77;
            const bool handedOut = AllocateTxid(&id);
            ASSERT_EQ(handedOut, expected != REFUSED);
            if (handedOut) {
                EXPECT_EQ(id, uint32_t(expected));
            } else {
                EXPECT_EQ(id, 77u) << "nothing is handed out";
                EXPECT_EQ(SimRegistryWriteCount(), writesBefore) << "a refusal stores nothing";
            }
        }
        EXPECT_EQ(StoredDword(), c.storedAfter);
        EXPECT_EQ(NextTxid, c.storedAfter);
    }
}

// A block used up stays so across a restart: what was stored says so.
TEST_F(IdentityTest, AUsedUpBlockStaysUsedUpAfterARestart) {
    SimRegistrySetDword(4294967294u);
    SimRegistrySetLastDword(4294967295u);
    LoadNextTxid();
    EXPECT_EQ(HandOut(), 4294967294u);

    // Stands for the restart: the counter in memory is lost and has to come back from the
    // registry, which now holds 4294967295.
    NextTxid = 77;
    LoadNextTxid();
    uint32_t id = 0;
    EXPECT_FALSE(AllocateTxid(&id));
    EXPECT_EQ(TxidBlockLast, 4294967294u) << "the last ID a block can hand out";
}

// Were the counter to stay put after a failed write, the next hand-out would give the same ID
// again.
TEST_F(IdentityTest, FailedWriteStillAdvancesTheCounter) {
    SimRegistrySetDword(2000);
    LoadNextTxid();
    SimRegistryRefuseWrite(true);
    EXPECT_EQ(HandOut(), 2000u);
    EXPECT_EQ(HandOut(), 2001u);
    EXPECT_EQ(NextTxid, 2002u);
    // Refused writes are counted too, which shows that both hand-outs tried to store.
    EXPECT_EQ(SimRegistryWriteCount(), 2u);
    EXPECT_EQ(StoredDword(), 2000u) << "the stored value is the last one that could be written";
}

TEST_F(IdentityTest, ConcurrentHandOutsAreDistinctAndConsecutive) {
    constexpr uint32_t THREADS = 12;
    constexpr uint32_t EACH = 300;
    // The run takes 12 * 300 = 3600 IDs from 4294966295 on: 1001 up to the largest ID, then 2599
    // from 0, so the counter ends at 2599.
    NextTxid = 4294967295u - 1000;  // the run also crosses the wrap
    const uint32_t first = NextTxid;

    // One vector per thread, all created before the threads start, so the workers share no
    // container that changes.
    std::vector<std::vector<uint32_t>> taken(THREADS);
    // Holds the workers back until all of them exist, so that their hand-outs overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (uint32_t i = 0; i < EACH; ++i) taken[t].push_back(HandOut());
        });
    }
    go = true;
    for (std::thread& worker : workers) worker.join();

    std::vector<uint32_t> offsets;
    for (const std::vector<uint32_t>& ids : taken) {
        for (uint32_t id : ids) offsets.push_back(id - first);  // unsigned: counts across the wrap
    }
    // Once sorted, offset i must equal i: a duplicate ID repeats a number and a skipped one leaves
    // a gap.
    std::sort(offsets.begin(), offsets.end());
    ASSERT_EQ(offsets.size(), THREADS * EACH);
    for (uint32_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], i) << "IDs are distinct and consecutive";
    EXPECT_EQ(NextTxid, first + THREADS * EACH);
    EXPECT_EQ(StoredDword(), first + THREADS * EACH) << "the store ends at the last ID + 1";
    // A write outside the lock could land after a newer one and leave an older counter in the
    // store.
    EXPECT_EQ(SimRegistryWritesOutsideTxidLock(), 0u);
    EXPECT_EQ(MessagesUnderLock, 0u) << "no window message while the lock is held";
}

}  // namespace
