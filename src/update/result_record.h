// The result record: while a file named RESULTS_FILE_NAME lies in the working folder at start-up, every
// job appends a line before its first request to the transmitter and a line with its outcome before the
// row shows it, so that the file accounts for every transmitter and every transmitter ID handed out.
#pragma once

#include <cstdint>

#include "common/device_entry.h"
#include "platform/record_file.h"
#include "platform/station.h"
#include "provision/transmitter_identity.h"
#include "update/job_step.h"

constexpr char16_t RESULTS_FILE_NAME[] = u"UpdateVeltraK4-results.csv";
// The first line of every record, CRLF included; written in front of the first line of an empty file.
constexpr char RESULTS_HEADER[] =
    "time_utc,station,mode,bus,hardware_version,software_version,image_sha256,transmitter_id,company_code,hops,"
    "event,failed_step,duration_ms\r\n";

constexpr uint32_t RESULTS_PATH_UNITS = 260;   // the record's full path, terminator included
constexpr uint32_t STATION_NAME_UNITS = 64;    // the computer's name, terminator included
constexpr uint32_t IMAGE_DIGEST_CHARS = 65;    // 64 hex digits and the terminator
// The header and the longest line: a bus path of PATH_UNITS - 1 units of three UTF-8 bytes each, a station
// name of six, and short fields.
constexpr uint32_t RESULT_TEXT_CAPACITY = 2048;

// An outcome line that cannot be appended is tried again this long, every RECORD_RETRY_PAUSE_MS.
constexpr uint32_t RECORD_RETRY_MS = 2000;
constexpr uint32_t RECORD_RETRY_PAUSE_MS = 250;

enum RecordEvent : uint32_t { RECORD_STARTED, RECORD_SUCCEEDED, RECORD_FAILED };

// What one line says, field by field.
struct ResultLine {
    UtcTime time;
    const char16_t* station;
    bool provisioning;
    const char16_t* bus;
    uint32_t hardwareA;  // the words the row shows its versions from
    uint32_t hardwareB;
    uint32_t versionA;
    uint32_t versionB;
    const char* imageSha256;  // 64 lower-case hex digits, or empty
    bool identified;          // an ID was handed out: the next three fields are given, else left empty
    uint32_t txid;
    uint16_t companyCode;
    uint32_t hops;
    RecordEvent event;
    JobStep failedStep;  // of RECORD_FAILED: the step named in the line
    bool timed;          // a started line came first, and durationMs counts from it
    uint32_t durationMs;
};

// The line with its CRLF into `text`: its length in bytes, or 0 when it does not fit `capacity`.
uint32_t FormatResultLine(const ResultLine& line, char* text, uint32_t capacity);

// ---- the record of this run -----------------------------------------------------------------------------

// Start-up, once the image and the mode are fixed: the record is kept when its file lies in the working
// folder, and the station's name and the image's SHA-256 are taken once for all its lines.
void LoadResultRecord();
bool ResultRecordKept();
const char16_t* ResultRecordPath();  // the file's full path while the record is kept

// ---- one job's lines, on its worker -------------------------------------------------------------------

struct JobRecord {
    RecordFile file;  // null when the record is not kept
    char16_t bus[PATH_UNITS];
    ResultLine line;
    uint32_t startedAt;  // the clock at the started line
    char text[RESULT_TEXT_CAPACITY];  // the header, then the line formatted last
    uint32_t headerLength;
    uint32_t length;    // of the header and the line
    bool outcomeLost;   // the outcome line was not taken: the operator must be shown it
};

// Before the job takes an ID: opens the record for the device's lines. False when the record is kept and
// its file cannot be opened for appending; true, with nothing to write, when none is kept.
bool OpenJobRecord(JobRecord* record, const DeviceEntry& entry);
// The started line, with the settings record's identity in provisioning mode (null in normal mode). False
// when it could not be appended: the job must then send nothing.
bool RecordJobStarted(JobRecord* record, const SettingsRecord* settings);
// The outcome line: succeeded for STEP_NONE, else failed at that step. An append that fails is tried again
// for RECORD_RETRY_MS; false, with outcomeLost set, when it never succeeded. Without a started line the
// duration stays empty. A job stopped by the record itself or by a used-up ID block has no outcome line:
// it took no ID and sent nothing, and the record has no step to name for it.
bool RecordJobOutcome(JobRecord* record, JobStep failedStep);
// The line formatted last, without its CRLF, as UTF-16 into `text` (capacity units, terminator included),
// for a message that must hold it; as much as fits.
void JobRecordLineText(const JobRecord* record, char16_t* text, uint32_t capacity);
void CloseJobRecord(JobRecord* record);
