/*
 * Appends one CSV line to a results file when a job starts and another when it ends.
 * LoadResultRecord must settle the path, station name and image digest before workers start, as
 * they read these without a lock. Each job then opens its own JobRecord, notes its start and
 * outcome, and closes it; lines are formatted in that record's buffer, behind a copy of the
 * header. When no file is kept, the file pointer stays null and the later steps report success
 * without writing. JobRecordLineText turns a line the file did not take into UTF-16.
 */
#include "update/result_record.h"

#include "common/report.h"
#include "common/settings.h"
#include "platform/digest.h"
#include "platform/system.h"

namespace {

// Without the terminating zero, which would otherwise land in the file between header and line.
constexpr uint32_t HEADER_LENGTH = sizeof RESULTS_HEADER - 1;
static_assert(HEADER_LENGTH < RESULT_TEXT_CAPACITY / 4, "the header leaves the line most of the room");

// Fixed at start-up, read by every worker.
bool Kept = false;
char16_t Path[RESULTS_PATH_UNITS];
char16_t Station[STATION_NAME_UNITS];
char ImageDigest[IMAGE_DIGEST_CHARS];

// ---- a line in the making -------------------------------------------------------------------------------

struct LineText {
    char* text;
    uint32_t capacity;
    uint32_t length;
    bool fits;
};

// A full buffer drops the character and clears `fits` for good, so the other Put functions need no
// checks and FormatResultLine tests once at the end.
void Put(LineText* line, char c) {
    if (line->length < line->capacity)
        line->text[line->length++] = c;
    else
        line->fits = false;
}

void PutText(LineText* line, const char* text) {
    while (*text != 0) Put(line, *text++);
}

// Decimal, with leading zeros up to `width` digits.
void PutNumber(LineText* line, uint32_t value, uint32_t width = 1) {
    // Ten digits hold the largest value, 4294967295. They are collected lowest first and written
    // backwards.
    char digits[10];
    uint32_t count = 0;
    // The loop runs at least once, so zero gives "0" and not an empty field.
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // With value 9 and width 3, count is 1, so two zeros go out before the 9: "009". A number
    // longer than its width is written whole.
    for (uint32_t i = count; i < width; ++i) Put(line, '0');
    while (count > 0) Put(line, digits[--count]);
}

void PutDotted(LineText* line, const uint32_t* numbers, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) Put(line, '.');
        PutNumber(line, numbers[i]);
    }
}

void PutUtf8(LineText* line, uint32_t codePoint) {
    if (codePoint < 0x80) {
        Put(line, char(codePoint));
    } else if (codePoint < 0x800) {
        // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        Put(line, char(0xC0 | codePoint >> 6));
        Put(line, char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        Put(line, char(0xE0 | codePoint >> 12));
        Put(line, char(0x80 | (codePoint >> 6 & 0x3F)));
        Put(line, char(0x80 | (codePoint & 0x3F)));
    } else {
        Put(line, char(0xF0 | codePoint >> 18));
        Put(line, char(0x80 | (codePoint >> 12 & 0x3F)));
        Put(line, char(0x80 | (codePoint >> 6 & 0x3F)));
        Put(line, char(0x80 | (codePoint & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A UTF-16 field as UTF-8, quoted when it holds a separator, a quote or a line break, its quotes doubled.
// A surrogate without its partner becomes U+FFFD, so the file stays valid UTF-8.
void PutField(LineText* line, const char16_t* text) {
    // The whole text is searched first, because the opening quote has to go out before any of it.
    bool quoted = false;
    for (const char16_t* p = text; *p != 0; ++p)
        if (*p == u',' || *p == u'"' || *p == u'\r' || *p == u'\n') quoted = true;
    if (quoted) Put(line, '"');
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t codePoint = *p;
        // Reading p[1] stays inside the string: *p is not zero, so p[1] is at worst the
        // terminator, which is no low surrogate.
        if (IsHighSurrogate(*p) && IsLowSurrogate(p[1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            codePoint = 0x10000 + ((uint32_t(*p) - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        } else if (IsHighSurrogate(*p) || IsLowSurrogate(*p)) {
            codePoint = 0xFFFD;
        }
        if (codePoint == '"') Put(line, '"');
        PutUtf8(line, codePoint);
    }
    if (quoted) Put(line, '"');
}

// ISO 8601 in UTC with milliseconds: 2024-05-06T07:08:09.010Z.
void PutTime(LineText* line, const UtcTime& time) {
    struct Part {
        uint32_t value;
        uint32_t digits;
        char after;
    };
    const Part parts[] = {{time.year, 4, '-'},   {time.month, 2, '-'},  {time.day, 2, 'T'},
                          {time.hour, 2, ':'},   {time.minute, 2, ':'}, {time.second, 2, '.'},
                          {time.millisecond, 3, 'Z'}};
    for (const Part& part : parts) {
        PutNumber(line, part.value, part.digits);
        Put(line, part.after);
    }
}

const char* EventName(RecordEvent event) {
    switch (event) {
    case RECORD_STARTED: return "started";
    case RECORD_SUCCEEDED: return "succeeded";
    case RECORD_FAILED: return "failed";
    }
    return "";
}

// The steps a failed line can name; the others end a job before it reaches a transmitter.
const char* StepName(JobStep step) {
    switch (step) {
    case STEP_IMAGE: return "image";
    case STEP_SETTINGS: return "settings";
    case STEP_ERASE: return "erase";
    case STEP_PROGRAM: return "program";
    case STEP_VERIFY: return "verify";
    case STEP_COMPLETE: return "complete";
    default: return "";
    }
}

void FormatDigest(const uint8_t digest[SHA256_SIZE], char text[IMAGE_DIGEST_CHARS]) {
    const char HEX[] = "0123456789abcdef";
    for (uint32_t i = 0; i < SHA256_SIZE; ++i) {
        // High half first, so byte 0xA7 becomes "a7".
        text[2 * i] = HEX[digest[i] >> 4];
        text[2 * i + 1] = HEX[digest[i] & 0xF];
    }
    text[2 * SHA256_SIZE] = 0;
}

// Formats the record's line behind its header and appends it; a header is written only into an empty file.
bool AppendLine(JobRecord* record) {
    ReadUtcTime(&record->line.time);
    const uint32_t length = FormatResultLine(record->line, record->text + record->headerLength,
                                             RESULT_TEXT_CAPACITY - record->headerLength);
    // A line that does not fit is not appended at all; a cut one would lack fields and its line
    // end.
    if (length == 0) return false;
    record->length = record->headerLength + length;
    return AppendRecordText(record->file, record->text, record->length, record->headerLength);
}

}  // namespace

// Commas go out whether or not a field has a value, so the columns keep their places. The text
// gets no terminating zero: the returned length is its only end, and 0 means it did not fit.
uint32_t FormatResultLine(const ResultLine& line, char* text, uint32_t capacity) {
    LineText out = {text, capacity, 0, true};
    PutTime(&out, line.time);
    Put(&out, ',');
    PutField(&out, line.station);
    Put(&out, ',');
    PutText(&out, line.provisioning ? "provisioning" : "normal");
    Put(&out, ',');
    PutField(&out, line.bus);
    Put(&out, ',');
    // The versions as the row shows them.
    const uint32_t hardware[] = {line.hardwareB >> 16, line.hardwareB & 0xFFFF, line.hardwareA >> 16,
                                 line.hardwareA & 0xFFFF};
    PutDotted(&out, hardware, 4);
    Put(&out, ',');
    // The low half of versionA is left out: versionB 0x00010002 with versionA 0x0004000D reads
    // "1.2.4".
    const uint32_t software[] = {line.versionB >> 16, line.versionB & 0xFFFF, line.versionA >> 16};
    PutDotted(&out, software, 3);
    Put(&out, ',');
    PutText(&out, line.imageSha256);
    Put(&out, ',');
    if (line.identified) PutNumber(&out, line.txid);
    Put(&out, ',');
    if (line.identified) PutNumber(&out, line.companyCode);
    Put(&out, ',');
    if (line.identified) PutNumber(&out, line.hops);
    Put(&out, ',');
    PutText(&out, EventName(line.event));
    Put(&out, ',');
    if (line.event == RECORD_FAILED) PutText(&out, StepName(line.failedStep));
    Put(&out, ',');
    // Without a written started line `timed` is false, and the duration, counted from a startedAt
    // of 0, would mean nothing.
    if (line.event != RECORD_STARTED && line.timed) PutNumber(&out, line.durationMs);
    PutText(&out, "\r\n");
    return out.fits ? out.length : 0;
}

void LoadResultRecord() {
    Kept = FindRecordFile(RESULTS_FILE_NAME, Path, RESULTS_PATH_UNITS);
    Station[0] = 0;
    ImageDigest[0] = 0;
    if (!Kept) return;
    // A missing station name or digest only leaves its field empty; jobs are still recorded.
    if (!ReadStationName(Station, STATION_NAME_UNITS)) Station[0] = 0;
    uint8_t digest[SHA256_SIZE];
    if (ComputeSha256(Firmware.bytes, Firmware.size, digest)) FormatDigest(digest, ImageDigest);
}

bool ResultRecordKept() { return Kept; }

const char16_t* ResultRecordPath() { return Path; }

bool OpenJobRecord(JobRecord* record, const DeviceEntry& entry) {
    // Set before the early returns, so that CloseJobRecord and a look at outcomeLost are valid
    // whichever way this ends.
    record->file = nullptr;
    record->outcomeLost = false;
    if (!Kept) return true;
    record->file = OpenRecordFile(Path);
    if (record->file == nullptr) return false;

    for (uint32_t i = 0; i < PATH_UNITS; ++i) record->bus[i] = entry.path[i];
    record->bus[PATH_UNITS - 1] = 0;
    ResultLine& line = record->line;
    line = ResultLine();
    line.station = Station;
    line.provisioning = ProvisioningMode;
    // The line points into the record itself, so the record must stay where it is while lines are
    // formatted from it.
    line.bus = record->bus;
    line.hardwareA = entry.hardwareA;
    line.hardwareB = entry.hardwareB;
    line.versionA = entry.versionA;
    line.versionB = entry.versionB;
    line.imageSha256 = ImageDigest;
    record->startedAt = 0;
    for (uint32_t i = 0; i < HEADER_LENGTH; ++i) record->text[i] = RESULTS_HEADER[i];
    record->headerLength = HEADER_LENGTH;
    // While this is 0 it lies below headerLength, and JobRecordLineText yields an empty text.
    record->length = 0;
    return true;
}

bool RecordJobStarted(JobRecord* record, const SettingsRecord* settings) {
    if (record->file == nullptr) return true;
    ResultLine& line = record->line;
    // Null settings leave the ID, company code and hops fields empty.
    if (settings != nullptr) {
        line.identified = true;
        line.txid = GetLe32(settings->bytes + RECORD_TXID_AT);
        line.companyCode = uint16_t(settings->bytes[RECORD_COMPANY_CODE_AT] |
                                    settings->bytes[RECORD_COMPANY_CODE_AT + 1] << 8);
        line.hops = settings->hops;
    }
    line.event = RECORD_STARTED;
    // Taken before the append, so the job's duration includes writing the started line.
    record->startedAt = GetTicks();
    if (!AppendLine(record)) return false;
    line.timed = true;
    return true;
}

bool RecordJobOutcome(JobRecord* record, JobStep failedStep) {
    // A job stopped at either of these steps gets no outcome line, and that does not count as a
    // lost one.
    if (record->file == nullptr || failedStep == STEP_RECORD || failedStep == STEP_ID_BLOCK) return true;
    ResultLine& line = record->line;
    line.event = failedStep == STEP_NONE ? RECORD_SUCCEEDED : RECORD_FAILED;
    line.failedStep = failedStep;
    // Measured once, before the retries, so waiting for the file does not lengthen the job's
    // duration.
    line.durationMs = GetTicks() - record->startedAt;
    // A full disk or a program that locks the file may let go again within moments; the line is formatted
    // anew for each try, so its time is the time it is written.
    const uint32_t firstTry = GetTicks();
    for (;;) {
        if (AppendLine(record)) return true;
        // Tested after a try, so there is at least one, and each pause is followed by another.
        if (GetTicks() - firstTry >= RECORD_RETRY_MS) break;
        SleepMs(RECORD_RETRY_PAUSE_MS);
    }
    record->outcomeLost = true;
    return false;
}

void JobRecordLineText(const JobRecord* record, char16_t* text, uint32_t capacity) {
    // The line is this program's own UTF-8: lead bytes and continuation bytes as PutUtf8 made them.
    const char* at = record->text + record->headerLength;
    const char* end = record->text + record->length;
    if (end - at >= 2) end -= 2;  // the CRLF
    uint32_t length = 0;
    while (at < end && length + 1 < capacity) {
        const uint8_t lead = uint8_t(*at++);
        uint32_t codePoint = lead;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits: E2 82 AC
        // has two more, 0xE2 & 0x0F is 2, and the loop builds 0x20AC.
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (more > 0) codePoint = lead & (0x3F >> more);
        for (; more > 0 && at < end; --more) codePoint = codePoint << 6 | (uint8_t(*at++) & 0x3F);
        if (codePoint >= 0x10000) {
            // A pair goes in whole or not at all, with one unit kept for the terminator: at length
            // 8 of capacity 10 the text ends here.
            if (length + 2 >= capacity) break;
            text[length++] = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
            text[length++] = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            text[length++] = char16_t(codePoint);
        }
    }
    if (capacity > 0) text[length] = 0;
}

// May be called without an open file, or twice. Afterwards the null pointer makes the recording
// functions return true without writing.
void CloseJobRecord(JobRecord* record) {
    if (record->file != nullptr) CloseRecordFile(record->file);
    record->file = nullptr;
}
