// Process-wide settings. Start-up fixes them before any other thread exists; only the three provisioning
// values change later, and threads share those as atomics.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t DEVICE_VENDOR_ID = 0x284E;
constexpr uint16_t DEVICE_PRODUCT_ID = 0x802E;

// The next transmitter ID when the registry holds none.
constexpr uint32_t DEFAULT_TXID = 1000;

// The largest image a transmitter's application flash takes; the update job refuses anything larger.
constexpr uint32_t MAX_IMAGE_SIZE = 0x1A000;

struct FirmwareImage {
    const uint8_t* bytes;
    uint32_t size;
};

extern uint16_t ExtraVendorId;
extern bool ProvisioningMode;
extern bool ImageFromFile;
extern FirmwareImage Firmware;

// The station's ID block, read with the counter at start-up: while set, no ID above TxidBlockLast is handed
// out and the counter does not wrap.
extern bool TxidBlockSet;
extern uint32_t TxidBlockLast;

extern std::atomic<uint32_t> NextTxid;
extern std::atomic<uint16_t> CompanyCode;
extern std::atomic<bool> Use32Hops;
