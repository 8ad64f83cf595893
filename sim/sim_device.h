// A simulated transmitter in its bootloader: it takes the host's request reports one at a time and queues
// the reports it sends back. Portable and single-threaded: the in-process HID bus of the native tests and
// the named-pipe device server of the Wine tests each wrap it with their own locking and transport.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

constexpr uint32_t SIM_FLASH_SIZE = 0x1A000 + 2048;  // room for the largest image and its extra erase block
constexpr uint32_t SIM_ERASE_BLOCK = 2048;
constexpr uint32_t SIM_SETTINGS_SIZE = 2048;         // the settings block
constexpr uint8_t SIM_ERASED_BYTE = 0xFF;

struct SimDeviceConfig {
    uint16_t vendorId = 0x284E;
    uint16_t productId = 0x802E;
    uint32_t hardwareA = 0x00030004;  // words answered to CMD_GET_INFO
    uint32_t hardwareB = 0x00010002;
    uint32_t versionA = 0x0007000D;   // words answered to CMD_GET_VERSION
    uint32_t versionB = 0x00020005;
    bool leaveBusOnRelease = false;   // after CMD_RELEASE: leave the bus (true) or stay in the bootloader
};

// Faults, each off by default. Request numbers count the reports the device has received, from 1.
// A silenced command is still carried out; only its answer is lost.
struct SimFaults {
    uint32_t silentCommand = 0;          // never answer this command code ...
    uint32_t silentFrom = 1;             // ... from its silentFrom-th occurrence on
    uint32_t unplugAtRequest = 0;        // the device leaves the bus when request n arrives: that write fails
    uint32_t staleBeforeReply = 0;       // reports with other sequence numbers sent before every reply
    uint32_t garbageBeforeReply = 0;     // reports of random bytes sent before every reply
    uint32_t shortReplyCommand = 0;      // answer this command with a report shorter than 281 bytes
    uint32_t wrongChecksumCommand = 0;   // answer this checksum command (6 or 10) with a wrong value
    bool answerNoReplyCommands = false;  // also answer CMD_WRITE, CMD_WRITE_SETTINGS and CMD_RELEASE
    uint32_t stallAtRequest = 0;         // request n and every later one are never taken: their writes never end
};

struct SimRequest {
    uint32_t timeMs;            // the caller's clock when the report arrived
    std::vector<uint8_t> bytes; // as written by the host
};

struct SimDevice {
    SimDeviceConfig config;
    SimFaults faults;
    // Writes only clear bits, as in real flash: what was not erased keeps the AND of old and new bytes.
    std::vector<uint8_t> flash;     // SIM_FLASH_SIZE bytes of application area
    std::vector<uint8_t> settings;  // SIM_SETTINGS_SIZE bytes of settings block
    std::vector<SimRequest> transcript;
    std::deque<std::vector<uint8_t>> outbox;  // reports waiting for the host to read, oldest first
    uint32_t requestsReceived = 0;  // the request that unplugs the device is not counted, nor recorded
    uint32_t commandCounts[16] = {};
    bool unplugged = false;  // off the bus: every transfer fails
    bool released = false;   // CMD_RELEASE received
    uint32_t noise = 0x1234567;  // state of the garbage generator
};

// A fresh device: flash and settings erased, nothing received.
void SimDeviceInit(SimDevice& device, const SimDeviceConfig& config);

// The device takes no more reports (stall fault): the transport holds the host's write instead of
// delivering it.
bool SimDeviceStalled(const SimDevice& device);

// Takes one report written by the host. False when the device refuses the transfer (unplugged, stalled).
bool SimDeviceReceive(SimDevice& device, const uint8_t* bytes, uint32_t size, uint32_t nowMs);

// Takes the oldest report the device has sent, if any.
bool SimDeviceTakeReply(SimDevice& device, std::vector<uint8_t>& report);
