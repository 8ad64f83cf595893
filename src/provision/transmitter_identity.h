#pragma once

#include <cstdint>

#include "provision/hop_table.h"

constexpr uint32_t DEFAULT_TXID = 1000;
constexpr uint32_t SETTINGS_RECORD_SIZE = 38;
constexpr uint32_t SETTINGS_PAYLOAD_SIZE = 40;

struct SettingsRecord {
    uint8_t bytes[SETTINGS_PAYLOAD_SIZE];  // the 38-byte record, then two reserved bytes kept at zero
};

void LoadNextTxid();
void SaveNextTxid(uint32_t value);
uint32_t AllocateTxid();
void BuildSettingsRecord(SettingsRecord* record, uint32_t txid);
uint32_t SettingsChecksum(const SettingsRecord* record);
