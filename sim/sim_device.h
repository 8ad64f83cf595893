// A simulated transmitter in its bootloader: it takes the host's request reports one at a time and queues
// the reports it sends back. Portable and single-threaded: the in-process HID bus of the native tests and
// the named-pipe device server of the Wine tests each wrap it with their own locking and transport.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "common/settings.h"

constexpr uint32_t SIM_ERASE_BLOCK = 2048;
constexpr uint32_t SIM_FLASH_SIZE = MAX_IMAGE_SIZE + SIM_ERASE_BLOCK;  // the largest image and its extra erase block
constexpr uint32_t SIM_SETTINGS_SIZE = 2048;                          // the settings block
constexpr uint8_t SIM_ERASED_BYTE = 0xFF;

// Every key of a simulated device, one line each: KEY(name in a device list, type, member, default). The
// structs below, the device list's parser and the Wine tests' device lines (tests/wine/devices.py reads
// these lines) all follow from them, so a new fault is one line here plus its behaviour.

// What the device is and answers.
#define SIM_CONFIG_KEYS(KEY)                                                                                        \
    KEY(vendor, uint16_t, vendorId, 0x284E)                                                                         \
    KEY(product, uint16_t, productId, 0x802E)                                                                       \
    /* the words answered to CMD_GET_INFO */                                                                        \
    KEY(hardwareA, uint32_t, hardwareA, 0x00030004)                                                                 \
    KEY(hardwareB, uint32_t, hardwareB, 0x00010002)                                                                 \
    /* the words answered to CMD_GET_VERSION */                                                                     \
    KEY(versionA, uint32_t, versionA, 0x0007000D)                                                                   \
    KEY(versionB, uint32_t, versionB, 0x00020005)                                                                   \
    /* after CMD_RELEASE: leave the bus (true) or stay in the bootloader */                                         \
    KEY(leaveBusOnRelease, bool, leaveBusOnRelease, false)

// Faults, each off by default. Request numbers count the reports the device has received, from 1.
// A silenced command is still carried out; only its answer is lost.
#define SIM_FAULT_KEYS(KEY)                                                                                         \
    /* never answer this command ... */                                                                             \
    KEY(silentCommand, uint32_t, silentCommand, 0)                                                                  \
    /* ... from its silentFrom-th occurrence on */                                                                  \
    KEY(silentFrom, uint32_t, silentFrom, 1)                                                                        \
    /* the device leaves the bus when request n arrives: that write fails */                                        \
    KEY(unplugAtRequest, uint32_t, unplugAtRequest, 0)                                                              \
    /* reports with other sequence numbers sent before every reply */                                               \
    KEY(staleBeforeReply, uint32_t, staleBeforeReply, 0)                                                            \
    /* reports of random bytes sent before every reply */                                                           \
    KEY(garbageBeforeReply, uint32_t, garbageBeforeReply, 0)                                                        \
    /* answer this command with a report shorter than 281 bytes */                                                  \
    KEY(shortReplyCommand, uint32_t, shortReplyCommand, 0)                                                          \
    /* answer this checksum command (6 or 10) with a wrong value */                                                 \
    KEY(wrongChecksumCommand, uint32_t, wrongChecksumCommand, 0)                                                    \
    /* also answer CMD_WRITE, CMD_WRITE_SETTINGS and CMD_RELEASE */                                                 \
    KEY(answerNoReplyCommands, bool, answerNoReplyCommands, false)                                                  \
    /* request n and every later one are never taken: their writes never end */                                     \
    KEY(stallAtRequest, uint32_t, stallAtRequest, 0)

// How a device of the Wine tests is listed and served; the in-process bus has its own means for these.
#define SIM_SERVING_KEYS(KEY)                                                                                       \
    /* listed by the shim at all */                                                                                 \
    KEY(present, bool, present, true)                                                                               \
    /* the server listens on the path (false: the open fails, nobody is there) */                                   \
    KEY(serve, bool, serve, true)                                                                                   \
    /* the server holds the pipe's one instance itself (the open fails: busy) */                                    \
    KEY(busy, bool, busy, false)                                                                                    \
    /* the server answers CMD_ERASE this much later, as real flash takes time */                                    \
    KEY(eraseMs, uint32_t, eraseMs, 0)                                                                              \
    /* the shim's HidD_GetAttributes fails this many times for the device before it answers */                      \
    KEY(attributesFailFirst, uint32_t, attributesFailFirst, 0)

#define SIM_DECLARE_KEY(name, type, member, initial) type member = initial;

struct SimDeviceConfig {
    SIM_CONFIG_KEYS(SIM_DECLARE_KEY)
};

struct SimFaults {
    SIM_FAULT_KEYS(SIM_DECLARE_KEY)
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
