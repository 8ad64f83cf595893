// The report exchange against a device that answers anything: reports of any length and content, with any
// sequence number, late, early or never, and reads and writes that fail. The target brings its own HID
// functions and clock, driven by the fuzz input, and checks every exchange against what the device did:
//   - each request carries the link's next number, in a 281-byte report with report ID 0;
//   - an exchange succeeds only when a report of exactly 281 bytes with the matching number came within
//     the window, and the caller's buffer then holds exactly that report;
//   - a failed or unanswered exchange leaves the request in the caller's buffer;
//   - no read waits beyond the window, a failed read ends the exchange at once, and a read times out only
//     when the window is over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/report_exchange.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "tests/fuzz/fuzz_input.h"

struct DeviceObject {
    int unused;
};

namespace {

enum ReadOutcome { READ_TIMEOUT, READ_ERROR, READ_SHORT, READ_OTHER, READ_MATCH };

struct ReadRecord {
    ReadOutcome outcome;
    std::vector<uint8_t> report;  // the 281 bytes delivered, when exactly that many came
};

// Everything the fake device and clock know; reset for each exchange.
FuzzInput In;  // once it runs dry the device falls silent
DeviceObject Device;
uint32_t Now = 0;
uint32_t ExpectedSequence = 0;
bool WriteFails = false;
bool Awaiting = false;
uint32_t Writes = 0;
uint32_t WriteEnd = 0;  // the clock when the last write returned
std::vector<ReadRecord> Reads;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

uint32_t GetTicks() { return Now; }

bool HidWriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t) {
    Check(device == &Device);
    Check(size == REPORT_SIZE);
    Check(Writes == 0);  // one write per exchange
    ++Writes;
    std::vector<uint8_t> written(report, report + size);  // reads every byte the caller claims to have
    Check(written[REPORT_ID_AT] == 0);
    Check(GetLe32(written.data() + SEQUENCE_AT) == ExpectedSequence);
    Now += In.Byte();  // a write takes a while; the window starts after it
    WriteEnd = Now;
    return !WriteFails;
}

bool HidReadReport(DeviceHandle device, uint8_t* report, uint32_t size, uint32_t timeoutMs) {
    Check(device == &Device);
    Check(size == REPORT_SIZE);
    Check(Awaiting && Writes == 1 && !WriteFails);
    // Never a read after the exchange has had a failed read or its reply.
    Check(Reads.empty() || Reads.back().outcome == READ_OTHER);
    const uint32_t elapsed = Now - WriteEnd;
    Check(timeoutMs > 0 && elapsed + uint64_t(timeoutMs) <= REPLY_WINDOW_MS);

    const bool silent = In.Empty();
    const uint8_t kind = In.Byte();
    const uint32_t delay = In.Word16() % 2500u;
    if (silent || delay >= timeoutMs) {
        Now += timeoutMs;
        Reads.push_back(ReadRecord{READ_TIMEOUT, {}});
        return false;
    }
    Now += delay;
    if (kind % 8 == 0) {
        Reads.push_back(ReadRecord{READ_ERROR, {}});
        return false;
    }

    // A report of any length (kind 1) or of the right length, with a chosen sequence number.
    const uint32_t length = kind % 8 == 1 ? In.Word16() % 600u : REPORT_SIZE;
    std::vector<uint8_t> delivered(length);
    for (uint32_t i = 0; i < length; ++i) delivered[i] = In.Empty() ? uint8_t(i * 37 + kind) : In.Byte();
    uint32_t sequence;
    switch (In.Byte() % 4) {
    case 0: sequence = ExpectedSequence; break;
    case 1: sequence = ExpectedSequence - 1 - In.Byte(); break;
    case 2: sequence = In.Word32(); break;
    default: sequence = ExpectedSequence + 1; break;
    }
    if (length >= SEQUENCE_AT + 4) PutLe32(delivered.data() + SEQUENCE_AT, sequence);

    // The system hands over what fits; the call succeeds only for a whole report.
    if (length > 0) std::memcpy(report, delivered.data(), length < size ? length : size);
    if (length != size) {
        Reads.push_back(ReadRecord{READ_SHORT, {}});
        return false;
    }
    const bool matches = GetLe32(delivered.data() + SEQUENCE_AT) == ExpectedSequence;
    Reads.push_back(ReadRecord{matches ? READ_MATCH : READ_OTHER, delivered});
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    In = FuzzInput{data, size, 0};
    Now = In.Word32();  // any start, so the window also spans a wrap of the clock
    DeviceLink link{&Device, In.Word32()};

    for (int exchange = 0; exchange < 8 && !In.Empty(); ++exchange) {
        const uint8_t flags = In.Byte();
        Awaiting = (flags & 1) != 0;
        WriteFails = (flags & 2) != 0;
        Writes = 0;
        Reads.clear();
        ExpectedSequence = link.sequence + 1;

        // A request with every byte set, so that what the exchange leaves in the buffer can be told apart.
        CommandReport* request = new CommandReport;
        const uint8_t fill = In.Byte();
        for (uint32_t i = 0; i < REPORT_SIZE; ++i) request->bytes[i] = uint8_t(fill + i * 7);
        std::vector<uint8_t> sent(request->bytes, request->bytes + REPORT_SIZE);
        sent[REPORT_ID_AT] = 0;
        PutLe32(sent.data() + SEQUENCE_AT, ExpectedSequence);

        const bool ok = ExchangeReport(&link, request, Awaiting);
        const std::vector<uint8_t> after(request->bytes, request->bytes + REPORT_SIZE);
        delete request;

        // The number is used up whatever happened.
        Check(link.sequence == ExpectedSequence);
        Check(Writes == 1);
        if (WriteFails || !Awaiting) {
            Check(ok == !WriteFails);
            Check(Reads.empty());
            Check(after == sent);
            continue;
        }
        Check(!Reads.empty());
        Check(Now - WriteEnd <= REPLY_WINDOW_MS);
        const ReadRecord& last = Reads.back();
        for (size_t i = 0; i + 1 < Reads.size(); ++i) Check(Reads[i].outcome == READ_OTHER);
        if (ok) {
            Check(last.outcome == READ_MATCH);
            Check(after == last.report);
        } else {
            // A matching whole report always ends the exchange with success, and a non-matching one never
            // ends it: the clock cannot have run out right after a report that came in time.
            Check(last.outcome == READ_TIMEOUT || last.outcome == READ_ERROR || last.outcome == READ_SHORT);
            Check(after == sent);
            if (last.outcome == READ_TIMEOUT) Check(Now - WriteEnd == REPLY_WINDOW_MS);
        }
    }
    return 0;
}
