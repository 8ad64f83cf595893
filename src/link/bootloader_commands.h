// The bootloader's command set: codes, chunk sizes and pauses, the chunked erase, program and checksum
// loops over the firmware image, the settings queries, and the single commands of the job and the monitor.
//
// Every request is built in a cleared report: fields a command does not use go out as zeros, whatever the
// buffer held before (an earlier reply, an earlier chunk).
#pragma once

#include <cstdint>

#include "common/report.h"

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
constexpr uint32_t CMD_COMPLETE = 13;

constexpr uint32_t ERASE_BLOCK_SIZE = 2048;
constexpr uint32_t WRITE_CHUNK_SIZE = 256;  // the whole data field
constexpr uint32_t CHECKSUM_CHUNK_SIZE = 65536;

// The device gets no reply-based pacing while it erases and writes flash; these pauses are its only pacing.
constexpr uint32_t ERASE_PAUSE_MS = 25;
constexpr uint32_t WRITE_PAUSE_MS = 25;
constexpr uint32_t CHECKSUM_PAUSE_MS = 10;

// The settings payload travels in data bytes 25-64. Its first 38 bytes are the settings record, all that
// the device's settings checksum covers.
constexpr uint32_t SETTINGS_PAYLOAD_SIZE = 40;
constexpr uint32_t SETTINGS_RECORD_SIZE = 38;

// ---- the chunked loops over the image; each stops at the first failed request -------------------------

// One CMD_ERASE per 2048-byte step from offset 0 while the offset is at most `size`: floor(size/2048)+1
// requests. The callback (may be null) gets 2048 for every answered request.
bool EraseImage(DeviceLink* link, uint32_t size, ProgressCallback callback, void* context);

// CMD_WRITE chunks of at most 256 bytes, sent without awaiting replies; nothing is sent for size 0.
// The callback (may be null) gets each chunk's size once it is written.
bool ProgramImage(DeviceLink* link, const uint8_t* image, uint32_t size, ProgressCallback callback,
                  void* context);

// CMD_CHECKSUM over chunks of at most 65536 bytes, each seeded with the previous answer; `seed` ends as the
// last answer (after a failure, the last one that came). Nothing is sent for size 0. The callback (may be
// null) gets each chunk's size once it is answered.
bool ChecksumImage(DeviceLink* link, uint32_t size, uint32_t* seed, ProgressCallback callback, void* context);

// ---- settings block -------------------------------------------------------------------------------------

// CMD_SETTINGS_CHECKSUM over the first 38 bytes, continued from `seed`; `seed` becomes the answer on success
// and stays as it was on failure.
bool ChecksumSettings(DeviceLink* link, uint32_t* seed);

// CMD_READ_SETTINGS; `settings` gets reply bytes 25-64 on success and stays untouched on failure.
bool ReadSettings(DeviceLink* link, uint8_t settings[SETTINGS_PAYLOAD_SIZE]);

// ---- single commands ------------------------------------------------------------------------------------

// Clears `report`, sets its command code and sends it: CMD_COMPLETE (awaitReply true), CMD_RELEASE (false).
// With a reply awaited and received, `report` holds the reply.
bool SendCommand(DeviceLink* link, CommandReport* report, uint32_t command, bool awaitReply);

// CMD_ERASE_SETTINGS with offset 0, reply awaited.
bool SendEraseSettings(DeviceLink* link, CommandReport* report);

// CMD_WRITE_SETTINGS with the payload in data bytes 25-64, sent without awaiting a reply.
bool SendWriteSettings(DeviceLink* link, CommandReport* report, const uint8_t payload[SETTINGS_PAYLOAD_SIZE]);

// CMD_GET_INFO or CMD_GET_VERSION from a request buffer of its own, reply awaited: the words of reply bytes
// 25-28 and 29-32. The words stay untouched on failure.
bool QueryDeviceWords(DeviceLink* link, uint32_t command, uint32_t* wordA, uint32_t* wordB);
