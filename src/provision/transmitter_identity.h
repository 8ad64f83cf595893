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
    uint32_t hops;                         // 16 or 32: the table the record carries
};

// The largest ID a block hands out, whatever its stored last ID says: the counter's next value must still
// fit the stored counter, so that a block used up stays used up after a restart.
constexpr uint32_t LARGEST_BLOCK_TXID = 0xFFFFFFFE;

// Start-up: the counter and the station's block.
void LoadNextTxid();
void SaveNextTxid(uint32_t value);
// True when the ID may be handed out: always without a block, else up to its last ID.
bool TxidInBlock(uint32_t id);
// Hands out NextTxid and stores the advanced counter; false, handing out nothing, when the block is used up.
bool AllocateTxid(uint32_t* id);
void BuildSettingsRecord(SettingsRecord* record, uint32_t txid);
uint32_t SettingsChecksum(const SettingsRecord* record);
