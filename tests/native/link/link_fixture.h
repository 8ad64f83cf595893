// One simulated bootloader device on the bus, opened as a fresh link, on a fast virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/report.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "sim/platform/hid_sim.h"
#include "sim/platform/system_sim.h"

constexpr double FAST_CLOCK = 100.0;  // a 2000 ms window takes 20 ms of real time

struct LinkTest : testing::Test {
    uint32_t deviceId = 0;
    DeviceLink link{};

    void SetUp() override { Attach(FAST_CLOCK, 1000); }
    void TearDown() override { SimBusReset(); }

    // A fresh bus with one fresh device, opened with its sequence at 0.
    void Attach(double clockScale, uint32_t startTick, const SimFaults& faults = SimFaults()) {
        SimBusReset();
        SimClockConfigure(clockScale, startTick);
        deviceId = SimBusAttachDevice();
        SimBusSetFaults(deviceId, faults);
        link = DeviceLink{};
        ASSERT_TRUE(HidOpenDevice(SimBusPath(deviceId).c_str(), &link.handle));
    }

    void SetFaults(const SimFaults& faults) { SimBusSetFaults(deviceId, faults); }

    std::vector<SimRequest> Transcript() {
        std::vector<SimRequest> copy;
        SimBusWithDevice(deviceId, [&copy](SimDevice& device) { copy = device.transcript; });
        return copy;
    }

    size_t Received() {
        size_t count = 0;
        SimBusWithDevice(deviceId, [&count](SimDevice& device) { count = device.transcript.size(); });
        return count;
    }

    size_t Unread() {
        size_t count = 0;
        SimBusWithDevice(deviceId, [&count](SimDevice& device) { count = device.outbox.size(); });
        return count;
    }

    // Puts a report of the test's making in front of the device's own answers.
    void Push(const std::vector<uint8_t>& report) {
        SimBusWithDevice(deviceId, [&report](SimDevice& device) { device.outbox.push_back(report); });
    }
};

// A request as it must appear on the wire: the listed fields, zeros everywhere else.
inline std::vector<uint8_t> WireRequest(uint32_t sequence, uint32_t command, uint32_t offset = 0,
                                        uint32_t length = 0, uint32_t checksum = 0,
                                        const uint8_t* data = nullptr, uint32_t dataCount = 0) {
    std::vector<uint8_t> bytes(REPORT_SIZE, 0);
    PutLe32(&bytes[SEQUENCE_AT], sequence);
    PutLe32(&bytes[COMMAND_AT], command);
    PutLe32(&bytes[OFFSET_AT], offset);
    PutLe32(&bytes[LENGTH_AT], length);
    PutLe32(&bytes[CHECKSUM_AT], checksum);
    for (uint32_t i = 0; i < dataCount; ++i) bytes[DATA_AT + i] = data[i];
    return bytes;
}

// Bytes that no field of a request or a reply would hold by accident.
inline std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed | 1;
    for (uint8_t& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = uint8_t(x >> 23);
    }
    return bytes;
}
