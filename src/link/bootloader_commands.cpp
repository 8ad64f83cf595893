/*
 * Turns each bootloader operation into one or more reports: a cleared request gets its command
 * code and fields, ExchangeReport numbers and sends it, and an awaited reply overwrites it in the
 * same buffer. Results are therefore read from that buffer, and only after a successful exchange.
 * The image loops step an offset through the image and pause after each request. A failure
 * part-way undoes nothing, so the flash may be left partly erased or written.
 */
#include "link/bootloader_commands.h"

#include <cstring>

#include "link/report_exchange.h"
#include "platform/system.h"

namespace {

// A request with its code set and every other field zero.
void StartRequest(CommandReport* report, uint32_t command) {
    std::memset(report->bytes, 0, REPORT_SIZE);
    SetReportWord(*report, COMMAND_AT, command);
}

}  // namespace

bool EraseImage(DeviceLink* link, uint32_t size, ProgressCallback callback, void* context) {
    // Counted rather than tested against the offset, so a size near 2^32 cannot wrap the offset.
    const uint32_t requests = size / ERASE_BLOCK_SIZE + 1;
    CommandReport request;
    // Size 4096 gives 3 requests, at 0, 2048 and 4096, the last one starting right at the image's
    // end; size 0 still erases one block.
    for (uint32_t block = 0; block < requests; ++block) {
        // Built anew for each block, since the previous reply has overwritten the buffer and its
        // words would otherwise go out as request fields.
        StartRequest(&request, CMD_ERASE);
        SetReportWord(request, OFFSET_AT, block * ERASE_BLOCK_SIZE);
        if (!ExchangeReport(link, &request, true)) return false;
        // These bytes can add up to more than `size`: 6144 for a size of 4096.
        if (callback) callback(ERASE_BLOCK_SIZE, context);
        SleepMs(ERASE_PAUSE_MS);
    }
    return true;
}

bool ProgramImage(DeviceLink* link, const uint8_t* image, uint32_t size, ProgressCallback callback,
                  void* context) {
    CommandReport request;
    uint32_t sent = 0;
    while (sent < size) {
        const uint32_t remaining = size - sent;
        // An image of 600 bytes goes out as chunks of 256, 256 and 88.
        const uint32_t chunk = remaining < WRITE_CHUNK_SIZE ? remaining : WRITE_CHUNK_SIZE;
        // Cleared every time, so a short last chunk is padded with zeros, not with the chunk before it.
        StartRequest(&request, CMD_WRITE);
        SetReportWord(request, OFFSET_AT, sent);
        SetReportWord(request, LENGTH_AT, chunk);
        std::memcpy(request.bytes + DATA_AT, image + sent, chunk);
        // With no reply awaited, success means only that the report was written; whether the bytes
        // reached the flash has to be learned from a later checksum.
        if (!ExchangeReport(link, &request, false)) return false;
        if (callback) callback(chunk, context);
        SleepMs(WRITE_PAUSE_MS);
        sent += chunk;
    }
    return true;
}

bool ChecksumImage(DeviceLink* link, uint32_t size, uint32_t* seed, ProgressCallback callback, void* context) {
    CommandReport request;
    uint32_t done = 0;
    while (done < size) {
        const uint32_t remaining = size - done;
        // A size of 0x1A000 takes two requests, of 65536 and 40960 bytes. Only the range travels
        // in the request; the device computes over its own flash.
        const uint32_t chunk = remaining < CHECKSUM_CHUNK_SIZE ? remaining : CHECKSUM_CHUNK_SIZE;
        StartRequest(&request, CMD_CHECKSUM);
        SetReportWord(request, OFFSET_AT, done);
        SetReportWord(request, LENGTH_AT, chunk);
        SetReportWord(request, CHECKSUM_AT, *seed);
        if (!ExchangeReport(link, &request, true)) return false;
        // Each answer seeds the next chunk, so the answers chain into one checksum of the whole image.
        *seed = GetReportWord(request, CHECKSUM_AT);
        done += chunk;
        if (callback) callback(chunk, context);
        // The pause also follows the last chunk, so the caller's next command is held back as
        // well.
        SleepMs(CHECKSUM_PAUSE_MS);
    }
    return true;
}

bool ChecksumSettings(DeviceLink* link, uint32_t* seed) {
    CommandReport request;
    StartRequest(&request, CMD_SETTINGS_CHECKSUM);
    SetReportWord(request, OFFSET_AT, 0);
    SetReportWord(request, LENGTH_AT, SETTINGS_RECORD_SIZE);
    SetReportWord(request, CHECKSUM_AT, *seed);
    if (!ExchangeReport(link, &request, true)) return false;
    *seed = GetReportWord(request, CHECKSUM_AT);
    return true;
}

bool ReadSettings(DeviceLink* link, uint8_t settings[SETTINGS_PAYLOAD_SIZE]) {
    CommandReport request;
    StartRequest(&request, CMD_READ_SETTINGS);
    // The reply lands in the local buffer first, which keeps the caller's array intact if the
    // exchange fails.
    if (!ExchangeReport(link, &request, true)) return false;
    std::memcpy(settings, request.bytes + DATA_AT, SETTINGS_PAYLOAD_SIZE);
    return true;
}

bool SendCommand(DeviceLink* link, CommandReport* report, uint32_t command, bool awaitReply) {
    StartRequest(report, command);
    return ExchangeReport(link, report, awaitReply);
}

bool SendEraseSettings(DeviceLink* link, CommandReport* report) {
    StartRequest(report, CMD_ERASE_SETTINGS);
    SetReportWord(*report, OFFSET_AT, 0);
    return ExchangeReport(link, report, true);
}

bool SendWriteSettings(DeviceLink* link, CommandReport* report, const uint8_t payload[SETTINGS_PAYLOAD_SIZE]) {
    StartRequest(report, CMD_WRITE_SETTINGS);
    std::memcpy(report->bytes + DATA_AT, payload, SETTINGS_PAYLOAD_SIZE);
    return ExchangeReport(link, report, false);
}

bool QueryDeviceWords(DeviceLink* link, uint32_t command, uint32_t* wordA, uint32_t* wordB) {
    CommandReport request;
    StartRequest(&request, command);
    if (!ExchangeReport(link, &request, true)) return false;
    *wordA = GetReportWord(request, DATA_AT);
    *wordB = GetReportWord(request, DATA_AT + 4);
    return true;
}
