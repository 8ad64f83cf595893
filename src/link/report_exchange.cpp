#include "link/report_exchange.h"

#include <cstring>

#include "platform/hid.h"
#include "platform/system.h"

bool ExchangeReport(DeviceLink* link, CommandReport* report, bool awaitReply) {
    link->sequence += 1;
    report->bytes[REPORT_ID_AT] = 0;  // the device uses unnumbered reports
    SetReportWord(*report, SEQUENCE_AT, link->sequence);

    // A write gets the reply window too: a device that stops taking reports fails the exchange.
    if (!HidWriteReport(link->handle, report->bytes, REPORT_SIZE, REPLY_WINDOW_MS)) return false;
    if (!awaitReply) return true;

    // The window opens when the write is done, so a slow write does not eat into the device's time.
    const uint32_t start = GetTicks();
    uint8_t received[REPORT_SIZE];
    for (;;) {
        // Unsigned difference: correct across a wrap of the tick clock.
        const uint32_t elapsed = GetTicks() - start;
        if (elapsed >= REPLY_WINDOW_MS) return false;
        if (!HidReadReport(link->handle, received, REPORT_SIZE, REPLY_WINDOW_MS - elapsed)) return false;
        // Anything else is a late answer to an earlier request, or noise.
        if (GetLe32(received + SEQUENCE_AT) == link->sequence) {
            std::memcpy(report->bytes, received, REPORT_SIZE);
            return true;
        }
    }
}
