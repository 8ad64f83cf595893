#pragma once

#include <cstddef>
#include <cstdint>

#include "link/bootloader_commands.h"
#include "provision/hop_table.h"

// Byte positions in the settings payload, little-endian as in the report: the transmitter ID, its hop
// table and the company code make up the record; the two bytes after it are reserved.
constexpr size_t RECORD_TXID_AT = 0;
constexpr size_t RECORD_HOP_TABLE_AT = 4;
constexpr size_t RECORD_COMPANY_CODE_AT = 36;

static_assert(RECORD_HOP_TABLE_AT + sizeof(HopTable::channels) == RECORD_COMPANY_CODE_AT &&
                  RECORD_COMPANY_CODE_AT + 2 == SETTINGS_RECORD_SIZE,
              "the record's fields follow one another without gaps and end where the record does");

struct SettingsRecord {
    uint8_t bytes[SETTINGS_PAYLOAD_SIZE];  // the 38-byte record, then two reserved bytes kept at zero
};

void LoadNextTxid();
void SaveNextTxid(uint32_t value);
uint32_t AllocateTxid();
void BuildSettingsRecord(SettingsRecord* record, uint32_t txid);
uint32_t SettingsChecksum(const SettingsRecord* record);
