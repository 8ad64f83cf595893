/*
 * Checks the parser that turns a text list into one server record and a row of simulated devices.
 * The first test reads a valid list and compares the fields; the second gives one faulty line at a
 * time. Together they fix the contract: keys need values and must suit their kind of line, an
 * error names its line, and a rejected list leaves the caller's list alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/sim_device_list.h"

namespace {

TEST(SimDeviceList, ReadsServerOptionsAndDevicesInOrder) {
    // The text mixes both line endings, an empty line, tabs between words, decimal and hexadecimal
    // numbers, and a last line without a newline, all of which the parser must take.
    const std::string text =
        "# comment\r\n"
        "\n"
        "server transcript=Z:\\t.jsonl outdir=Z:\\out stopfile=Z:\\stop flashbytes=17544 stopOnStdinClose=1 bus=Z:\\bus\n"
        "device name=b vendor=0x1234 product=4660 silentCommand=6 silentFrom=3 answerNoReplyCommands=1 eraseMs=20\n"
        "device\tname=a\tpath=\\\\.\\pipe\\other present=0 serve=0 busy=1 leaveBusOnRelease=1 versionB=0xFFFFFFFF\n"
        "device name=c";
    SimDeviceList list;
    std::string error;
    ASSERT_TRUE(ParseSimDeviceList(text, &list, &error)) << error;
    EXPECT_EQ(list.server.transcript, "Z:\\t.jsonl");
    EXPECT_EQ(list.server.outdir, "Z:\\out");
    EXPECT_EQ(list.server.stopfile, "Z:\\stop");
    EXPECT_EQ(list.server.bus, "Z:\\bus");
    EXPECT_EQ(list.server.flashBytes, 17544u);
    EXPECT_TRUE(list.server.stopOnStdinClose);
    ASSERT_EQ(list.devices.size(), 3u);

    const SimListedDevice& b = list.devices[0];
    EXPECT_EQ(b.name, "b");
    // With no path key the path is formed from the name; device a below gives its own and keeps
    // it.
    EXPECT_EQ(b.path, "\\\\.\\pipe\\b");
    EXPECT_EQ(b.config.vendorId, 0x1234);
    EXPECT_EQ(b.config.productId, 4660);
    EXPECT_EQ(b.faults.silentCommand, 6u);
    EXPECT_EQ(b.faults.silentFrom, 3u);
    EXPECT_TRUE(b.faults.answerNoReplyCommands);
    EXPECT_EQ(b.serving.eraseMs, 20u);
    EXPECT_TRUE(b.serving.present);

    const SimListedDevice& a = list.devices[1];
    EXPECT_EQ(a.path, "\\\\.\\pipe\\other");
    EXPECT_FALSE(a.serving.present);
    EXPECT_FALSE(a.serving.serve);
    EXPECT_TRUE(a.serving.busy);
    EXPECT_TRUE(a.config.leaveBusOnRelease);
    // The largest value that fits 32 bits; 0x100000000, one more, is among the rejected numbers
    // below.
    EXPECT_EQ(a.config.versionB, 0xFFFFFFFFu);

    // A device line without keys is the simulated device with its defaults.
    const SimListedDevice& c = list.devices[2];
    // Comparing with default objects instead of literals keeps the test valid when a default
    // changes.
    const SimDeviceConfig config;
    const SimFaults faults;
    EXPECT_EQ(c.config.vendorId, config.vendorId);
    EXPECT_EQ(c.config.hardwareA, config.hardwareA);
    EXPECT_EQ(c.config.versionA, config.versionA);
    EXPECT_EQ(c.faults.silentFrom, faults.silentFrom);
    EXPECT_EQ(c.faults.unplugAtRequest, 0u);
    EXPECT_TRUE(c.serving.serve);
    EXPECT_FALSE(c.serving.busy);
}

// A list with a word the parser does not take must not run: the test would meet a healthy device.
TEST(SimDeviceList, RejectsWhatItDoesNotKnow) {
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        {"device name=a silentComand=6", "misspelt key"},
        {"device name=a eraseMs=20 transcript=x", "a server key on a device line"},
        {"server eraseMs=20", "a device key on the server line"},
        {"devices name=a", "unknown record"},
        {"device name=a busy", "key without a value"},
        {"device name=a silentCommand=", "empty number"},
        {"device name=a silentCommand=six", "not a number"},
        {"device name=a silentCommand=6x", "trailing text"},
        {"device name=a silentCommand=-1", "negative number"},
        {"device name=a unplugAtRequest=0x100000000", "beyond 32 bits"},
        {"device name=a vendor=0x10000", "beyond the 16-bit vendor ID"},
        {"device path=\\\\.\\pipe\\a", "device without a name"},
        {"device name=ok vendor=0x1209", "a name given twice: which device would a change mean?"},
    };
    for (const auto& c : cases) {
        SimDeviceList list;
        // Stands for a list loaded earlier. Appending the valid first line before the failure
        // would make it two devices.
        list.devices.resize(1);
        std::string error;
        EXPECT_FALSE(ParseSimDeviceList(std::string("device name=ok\n") + c.line, &list, &error)) << c.why;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << c.why << ": " << error;
        EXPECT_EQ(list.devices.size(), 1u) << c.why << ": a rejected list leaves the old one";
    }
}

}  // namespace
