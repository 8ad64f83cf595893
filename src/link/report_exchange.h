// One numbered request on a device link and, when asked for, the reply that carries its number.
#pragma once

#include <cstdint>

#include "common/report.h"

// How long an awaited request waits for its reply, counted from the end of its write.
constexpr uint32_t REPLY_WINDOW_MS = 2000;

// Numbers the request with the link's next sequence, writes it and, with `awaitReply`, waits for the
// report that carries the same number, which then replaces the request in `report` (byte 0 included).
// Reports with other numbers are dropped. False on a failed write or read and when the window runs out;
// the number is used up either way and `report` then still holds the request.
bool ExchangeReport(DeviceLink* link, CommandReport* report, bool awaitReply);
