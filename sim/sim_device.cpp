#include "sim/sim_device.h"

#include <algorithm>

#include "common/crc32.h"
#include "common/report.h"

namespace {

// The device's own codes, kept apart from the host's table on purpose: a wrong code on either side then
// shows as a failing exchange instead of agreeing with itself.
constexpr uint32_t CMD_GET_INFO = 1;
constexpr uint32_t CMD_ERASE = 3;
constexpr uint32_t CMD_WRITE = 5;
constexpr uint32_t CMD_CHECKSUM = 6;
constexpr uint32_t CMD_RELEASE = 7;
constexpr uint32_t CMD_WRITE_SETTINGS = 8;
constexpr uint32_t CMD_GET_VERSION = 9;
constexpr uint32_t CMD_SETTINGS_CHECKSUM = 10;
constexpr uint32_t CMD_ERASE_SETTINGS = 11;
constexpr uint32_t CMD_READ_SETTINGS = 12;

constexpr uint32_t SETTINGS_PAYLOAD = 40;
constexpr uint32_t SHORT_REPLY_SIZE = 64;

// Flash programming only clears bits: writing over unerased bytes leaves their AND, as a real part does,
// so a host that forgets to erase sees its checksum fail.
void Program(std::vector<uint8_t>& memory, uint32_t at, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) memory[at + i] &= bytes[i];
}

// The CRC of the stored range, continued from the seed; a range that runs past the end is cut short.
uint32_t ChecksumRange(const std::vector<uint8_t>& memory, uint32_t offset, uint32_t length, uint32_t seed) {
    const uint32_t size = uint32_t(memory.size());
    if (offset >= size) return Crc32Update(seed, nullptr, 0);
    return Crc32Update(seed, memory.data() + offset, std::min(length, size - offset));
}

uint32_t NextNoise(SimDevice& device) {
    uint32_t x = device.noise ? device.noise : 0x9E3779B9u;  // xorshift32 must never sit at 0
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    device.noise = x;
    return x;
}

// Carries out the request in `report` and turns it into the reply. False for the commands that are
// answered by nothing.
bool Execute(SimDevice& device, uint32_t command, uint8_t* report) {
    const uint32_t offset = GetLe32(report + OFFSET_AT);
    const uint32_t length = GetLe32(report + LENGTH_AT);
    const uint32_t seed = GetLe32(report + CHECKSUM_AT);
    switch (command) {
    case CMD_GET_INFO:
        PutLe32(report + DATA_AT, device.config.hardwareA);
        PutLe32(report + DATA_AT + 4, device.config.hardwareB);
        return true;
    case CMD_GET_VERSION:
        PutLe32(report + DATA_AT, device.config.versionA);
        PutLe32(report + DATA_AT + 4, device.config.versionB);
        return true;
    case CMD_ERASE:
        if (offset <= SIM_FLASH_SIZE - SIM_ERASE_BLOCK)
            std::fill_n(device.flash.begin() + offset, SIM_ERASE_BLOCK, SIM_ERASED_BYTE);
        return true;
    case CMD_WRITE:
        if (length >= 1 && length <= DATA_SIZE && offset <= SIM_FLASH_SIZE - length)
            Program(device.flash, offset, report + DATA_AT, length);
        return false;
    case CMD_CHECKSUM:
        PutLe32(report + CHECKSUM_AT, ChecksumRange(device.flash, offset, length, seed));
        return true;
    case CMD_RELEASE:
        device.released = true;
        // Leaving for the application: the release itself was taken, everything after it fails.
        if (device.config.leaveBusOnRelease) device.unplugged = true;
        return false;
    case CMD_WRITE_SETTINGS:
        Program(device.settings, 0, report + DATA_AT, SETTINGS_PAYLOAD);
        return false;
    case CMD_SETTINGS_CHECKSUM:
        PutLe32(report + CHECKSUM_AT, ChecksumRange(device.settings, offset, length, seed));
        return true;
    case CMD_ERASE_SETTINGS:
        std::fill(device.settings.begin(), device.settings.end(), SIM_ERASED_BYTE);
        return true;
    case CMD_READ_SETTINGS:
        std::copy_n(device.settings.begin(), SETTINGS_PAYLOAD, report + DATA_AT);
        return true;
    default:  // CMD_COMPLETE and codes the device does not know: the echo is the answer
        return true;
    }
}

}  // namespace

void SimDeviceInit(SimDevice& device, const SimDeviceConfig& config) {
    device = SimDevice();
    device.config = config;
    device.flash.assign(SIM_FLASH_SIZE, SIM_ERASED_BYTE);
    device.settings.assign(SIM_SETTINGS_SIZE, SIM_ERASED_BYTE);
}

bool SimDeviceStalled(const SimDevice& device) {
    return device.faults.stallAtRequest != 0 && device.requestsReceived + 1 >= device.faults.stallAtRequest;
}

bool SimDeviceReceive(SimDevice& device, const uint8_t* bytes, uint32_t size, uint32_t nowMs) {
    if (device.unplugged || SimDeviceStalled(device)) return false;
    const SimFaults& faults = device.faults;
    if (faults.unplugAtRequest != 0 && device.requestsReceived + 1 == faults.unplugAtRequest) {
        device.unplugged = true;
        return false;
    }
    ++device.requestsReceived;
    device.transcript.push_back(SimRequest{nowMs, std::vector<uint8_t>(bytes, bytes + size)});

    // A report of another size is read as far as it goes; the rest counts as zeros.
    std::vector<uint8_t> reply(REPORT_SIZE, 0);
    std::copy_n(bytes, std::min(size, REPORT_SIZE), reply.begin());
    const uint32_t command = GetLe32(reply.data() + COMMAND_AT);
    const uint32_t occurrence = command < 16 ? ++device.commandCounts[command] : 0;

    bool answers = Execute(device, command, reply.data()) || faults.answerNoReplyCommands;
    if (faults.silentCommand != 0 && command == faults.silentCommand && occurrence >= faults.silentFrom)
        answers = false;
    if (!answers) return true;

    const uint32_t sequence = GetLe32(reply.data() + SEQUENCE_AT);
    for (uint32_t i = 1; i <= faults.staleBeforeReply; ++i) {
        std::vector<uint8_t> stale = reply;
        PutLe32(stale.data() + SEQUENCE_AT, sequence - i);
        device.outbox.push_back(stale);
    }
    for (uint32_t i = 0; i < faults.garbageBeforeReply; ++i) {
        std::vector<uint8_t> garbage(REPORT_SIZE);
        for (uint8_t& byte : garbage) byte = uint8_t(NextNoise(device) >> 24);
        if (GetLe32(garbage.data() + SEQUENCE_AT) == sequence) garbage[SEQUENCE_AT] ^= 0x80;
        device.outbox.push_back(garbage);
    }
    if (command == faults.wrongChecksumCommand && (command == CMD_CHECKSUM || command == CMD_SETTINGS_CHECKSUM))
        reply[CHECKSUM_AT] ^= 1;
    if (command == faults.shortReplyCommand && command != 0) reply.resize(SHORT_REPLY_SIZE);
    device.outbox.push_back(reply);
    return true;
}

bool SimDeviceTakeReply(SimDevice& device, std::vector<uint8_t>& report) {
    if (device.outbox.empty()) return false;
    report = device.outbox.front();
    device.outbox.pop_front();
    return true;
}
