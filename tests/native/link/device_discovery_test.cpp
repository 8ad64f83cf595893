// Finding and opening a free device on the simulated bus, as the monitor does.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "link/device_discovery.h"
#include "platform/hid.h"
#include "sim/platform/hid_sim.h"

namespace {

// ExtraVendorId is a global that outlives a test, so it is restored both before and after. Setting
// it to DEVICE_VENDOR_ID means that no second vendor is accepted.
struct DeviceDiscoveryTest : testing::Test {
    void SetUp() override {
        SimBusReset();
        ExtraVendorId = DEVICE_VENDOR_ID;
    }
    void TearDown() override {
        SimBusReset();
        ExtraVendorId = DEVICE_VENDOR_ID;
    }
};

// A scan from the start of the enumeration order, as every pass of the monitor begins.
bool FindDevice(DeviceLink* link, char16_t* path) {
    HidInterfaceList* list = nullptr;
    // Without a list there is nothing to search and nothing to release.
    if (!HidListInterfaces(&list)) return false;
    uint32_t foundIndex = 0;
    const bool found = FindDeviceIn(list, link, path, 0, &foundIndex);
    // Released whether or not a device was found, which the tests confirm by counting the lists
    // left over. The device opened in link stays open, and the caller closes it.
    HidReleaseInterfaces(list);
    return found;
}

SimDeviceConfig WithIds(uint16_t vendorId, uint16_t productId) {
    SimDeviceConfig config;
    config.vendorId = vendorId;
    config.productId = productId;
    return config;
}

// The resize cuts as well as pads: length 1 leaves a single backslash, and a length above 13 is
// filled up with x.
std::u16string PathOfLength(size_t length) {
    std::u16string path = u"\\\\?\\hid#long#";
    path.resize(length, u'x');
    return path;
}

// Covers three ways to be turned down: an interface that refuses to open, one with foreign ids,
// and one with the right vendor but another product. Whatever was opened to look at its ids must
// be closed again.
TEST_F(DeviceDiscoveryTest, NothingFoundLeavesNothingOpen) {
    SimBusAttachRefusing();
    SimBusAttachOther(0x046D, 0xC077);
    SimBusAttachDevice(WithIds(DEVICE_VENDOR_ID, 0x802F));
    DeviceLink link{};
    char16_t path[PATH_UNITS] = {};
    EXPECT_FALSE(FindDevice(&link, path));
    EXPECT_EQ(SimBusOpenHandles(), 0u);
    EXPECT_EQ(SimBusInterfaceLists(), 0u);
}

TEST_F(DeviceDiscoveryTest, NoInterfaceListMeansNoDevice) {
    // A device that would match is present, so the failure can only come from the listing.
    SimBusAttachDevice();
    SimBusFailListing(true);
    DeviceLink link{};
    EXPECT_FALSE(FindDevice(&link, nullptr));
    EXPECT_EQ(SimBusOpenHandles(), 0u);
}

TEST_F(DeviceDiscoveryTest, SkipsWhatCannotBeOpenedOrDoesNotMatch) {
    SimBusAttachRefusing();
    SimBusAttachOther(DEVICE_VENDOR_ID, 0x1234);
    const uint32_t held = SimBusAttachDevice();
    const uint32_t free = SimBusAttachDevice();
    DeviceHandle heldHandle;
    // Holding the device open makes the next attempt to open it fail, so the search has to move on
    // to the free one behind it.
    ASSERT_TRUE(HidOpenDevice(SimBusPath(held).c_str(), &heldHandle));

    // Starts with a stale sequence, so the check for 0 below proves that the search resets it.
    DeviceLink link{nullptr, 77};
    char16_t path[PATH_UNITS] = {};
    ASSERT_TRUE(FindDevice(&link, path));
    EXPECT_EQ(std::u16string(path), SimBusPath(free));
    EXPECT_EQ(link.sequence, 0u) << "a fresh link, whatever it held";
    EXPECT_NE(link.handle, nullptr);
    EXPECT_TRUE(SimBusIsOpen(free));
    // The two are heldHandle and the link just found.
    EXPECT_EQ(SimBusOpenHandles(), 2u) << "the non-matching interface was closed again";
    EXPECT_EQ(SimBusInterfaceLists(), 0u);
    HidCloseDevice(link.handle);
    HidCloseDevice(heldHandle);
}

TEST_F(DeviceDiscoveryTest, FreeDevicesAreFoundInEnumerationOrder) {
    const uint32_t first = SimBusAttachDevice();
    const uint32_t second = SimBusAttachDevice();
    DeviceLink a{};
    DeviceLink b{};
    DeviceLink c{};
    char16_t path[PATH_UNITS];
    ASSERT_TRUE(FindDevice(&a, path));
    EXPECT_EQ(std::u16string(path), SimBusPath(first));
    ASSERT_TRUE(FindDevice(&b, path));
    EXPECT_EQ(std::u16string(path), SimBusPath(second));
    // A null path is allowed; the search then reports through the link and its result alone.
    EXPECT_FALSE(FindDevice(&c, nullptr)) << "both are held now";
    EXPECT_EQ(SimBusOpenHandles(), 2u);
    HidCloseDevice(a.handle);
    ASSERT_TRUE(FindDevice(&c, nullptr)) << "closed, so found again";
    // The second device is still held by b, so the search can only have come back to the first.
    EXPECT_TRUE(SimBusIsOpen(first));
}

struct IdentityCase {
    const char* name;
    uint16_t extraVendorId;
    uint16_t vendorId;
    uint16_t productId;
    bool accepted;
};

// Rows with DEVICE_VENDOR_ID as the extra vendor stand for a run without the argument. The extra
// vendor adds to the built-in one and does not replace it, and the product must match in either
// case.
const IdentityCase IDENTITY_CASES[] = {
    {"own vendor and product", DEVICE_VENDOR_ID, DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, true},
    {"own vendor, other product", DEVICE_VENDOR_ID, DEVICE_VENDOR_ID, 0x802F, false},
    {"other vendor without the argument", DEVICE_VENDOR_ID, 0x1234, DEVICE_PRODUCT_ID, false},
    {"vendor from the argument", 0x1234, 0x1234, DEVICE_PRODUCT_ID, true},
    {"own vendor still taken with the argument", 0x1234, DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, true},
    {"vendor from the argument, other product", 0x1234, 0x1234, 0x0001, false},
    {"a third vendor with the argument", 0x1234, 0x5555, DEVICE_PRODUCT_ID, false},
};

TEST_F(DeviceDiscoveryTest, AcceptsOnlyTheBootloaderIdentity) {
    for (const IdentityCase& test : IDENTITY_CASES) {
        SCOPED_TRACE(test.name);
        // Leaves just this row's device on the bus, so the result and the handle count belong to
        // it alone.
        SimBusReset();
        ExtraVendorId = test.extraVendorId;
        SimBusAttachDevice(WithIds(test.vendorId, test.productId));
        DeviceLink link{};
        EXPECT_EQ(FindDevice(&link, nullptr), test.accepted);
        EXPECT_EQ(SimBusOpenHandles(), test.accepted ? 1u : 0u);
    }
}

// The path field holds 259 characters and the terminator; the system's query allows one more. A longer
// path is passed over rather than written past the field.
struct PathCase {
    size_t length;
    bool found;
};

// PATH_UNITS counts the terminator, so PATH_UNITS - 1 characters are the longest that fit: 259 is
// found, while 260 and 261 are passed over.
const PathCase PATH_CASES[] = {{1, true}, {PATH_UNITS - 1, true}, {PATH_UNITS, false}, {PATH_UNITS + 1, false}};

TEST_F(DeviceDiscoveryTest, PathMustFitTheEntryWithItsTerminator) {
    for (const PathCase& test : PATH_CASES) {
        SCOPED_TRACE(test.length);
        SimBusReset();
        const uint32_t id = SimBusAttachDevice(SimDeviceConfig(), PathOfLength(test.length));
        // Eight units longer than the field, filled with a marker that no test path contains, so a
        // write past the end shows up. FindDevice gets only a pointer and cannot know about the
        // extra room.
        char16_t buffer[PATH_UNITS + 8];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        DeviceLink link{};
        EXPECT_EQ(FindDevice(&link, buffer), test.found);
        EXPECT_EQ(SimBusIsOpen(id), test.found);
        for (size_t i = PATH_UNITS; i < PATH_UNITS + 8; ++i) EXPECT_EQ(buffer[i], u'#') << "written past the field";
        if (test.found) {
            EXPECT_EQ(std::u16string(buffer), SimBusPath(id));
            continue;
        }
        EXPECT_EQ(buffer[0], u'#') << "nothing copied for a skipped interface";
        // The length is judged before the device is opened, so a skipped interface is never
        // disturbed.
        EXPECT_EQ(SimBusOpenAttempts(id), 0u);
    }
}

TEST_F(DeviceDiscoveryTest, OverlongPathDoesNotHideTheNextDevice) {
    // Attached first and so listed first; the search must step over it rather than end there.
    SimBusAttachDevice(SimDeviceConfig(), PathOfLength(PATH_UNITS));
    const uint32_t next = SimBusAttachDevice();
    DeviceLink link{};
    char16_t path[PATH_UNITS];
    ASSERT_TRUE(FindDevice(&link, path));
    EXPECT_EQ(std::u16string(path), SimBusPath(next));
}

TEST_F(DeviceDiscoveryTest, WorksWithoutAPathBuffer) {
    const uint32_t id = SimBusAttachDevice();
    DeviceLink link{};
    ASSERT_TRUE(FindDevice(&link, nullptr));
    EXPECT_TRUE(SimBusIsOpen(id));
    EXPECT_EQ(SimBusInterfaceLists(), 0u);
}

}  // namespace
