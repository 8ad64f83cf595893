// The numbered HID report that carries one bootloader request or reply, and the link it travels on.
#pragma once

#include <cstddef>
#include <cstdint>

// An open device, as the platform hands it out. Opaque to everything above the platform layer; it is
// also the key by which the window messages name a device.
typedef struct DeviceObject* DeviceHandle;

struct DeviceLink {
    DeviceHandle handle;
    uint32_t sequence;  // number of the last request sent; 0 right after the open
};

constexpr uint32_t REPORT_SIZE = 281;  // report ID byte + the device's 280-byte report

// Byte positions count from the report ID byte. The words sit at odd positions, so they are always read
// and written byte by byte, never through a cast.
constexpr size_t REPORT_ID_AT = 0;
constexpr size_t SEQUENCE_AT = 1;
constexpr size_t COMMAND_AT = 5;
constexpr size_t OFFSET_AT = 9;
constexpr size_t LENGTH_AT = 13;
constexpr size_t CHECKSUM_AT = 17;
constexpr size_t RESERVED_AT = 21;
constexpr size_t DATA_AT = 25;
constexpr size_t DATA_SIZE = 256;

struct CommandReport {
    uint8_t bytes[REPORT_SIZE];
};

static_assert(sizeof(CommandReport) == REPORT_SIZE, "a report is exactly 281 bytes on the wire");
static_assert(DATA_AT + DATA_SIZE == REPORT_SIZE, "the data field runs to the end of the report");
static_assert(RESERVED_AT + 4 == DATA_AT && CHECKSUM_AT + 4 == RESERVED_AT && LENGTH_AT + 4 == CHECKSUM_AT &&
                  OFFSET_AT + 4 == LENGTH_AT && COMMAND_AT + 4 == OFFSET_AT && SEQUENCE_AT + 4 == COMMAND_AT,
              "the header words follow one another without gaps");

inline uint32_t GetLe32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

inline uint32_t GetReportWord(const CommandReport& report, size_t at) { return GetLe32(report.bytes + at); }
inline void SetReportWord(CommandReport& report, size_t at, uint32_t value) { PutLe32(report.bytes + at, value); }

// Callback of the chunked loops: the number of bytes just dealt with, and the loop's context.
typedef void (*ProgressCallback)(uint32_t bytes, void* context);
