/*
 * Gives each process-wide setting its starting value; the extra vendor ID equals the built-in one,
 * so it admits nothing more.
 */
#include "common/settings.h"

uint16_t ExtraVendorId = DEVICE_VENDOR_ID;
bool ProvisioningMode = false;
bool ImageFromFile = false;
FirmwareImage Firmware = {nullptr, 0};

bool TxidBlockSet = false;
uint32_t TxidBlockLast = 0;

std::atomic<uint32_t> NextTxid{DEFAULT_TXID};
std::atomic<uint16_t> CompanyCode{1};
std::atomic<bool> Use32Hops{false};
