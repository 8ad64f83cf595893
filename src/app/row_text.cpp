#include "app/row_text.h"

#include "common/device_entry.h"
#include "platform/window.h"
#include "res/resource.h"

namespace {

uint32_t AppendNumber(char16_t* text, uint32_t length, uint32_t value) {
    return AppendDecimal(text, length, TEXT_UNITS, value);
}

uint32_t AppendUnit(char16_t* text, uint32_t length, char16_t unit) {
    if (length + 1 < TEXT_UNITS) text[length++] = unit;
    text[length] = 0;
    return length;
}

}  // namespace

void FormatDotted(char16_t text[TEXT_UNITS], const uint32_t* numbers, uint32_t count) {
    uint32_t length = 0;
    text[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) length = AppendUnit(text, length, u'.');
        length = AppendNumber(text, length, numbers[i]);
    }
}

void FormatFirmwareVersion(char16_t text[TEXT_UNITS], uint32_t versionA, uint32_t versionB) {
    const uint32_t numbers[] = {versionB >> 16, versionB & 0xFFFF, versionA >> 16};
    FormatDotted(text, numbers, 3);
}

void FormatHardwareVersion(char16_t text[TEXT_UNITS], uint32_t hardwareA, uint32_t hardwareB) {
    const uint32_t numbers[] = {hardwareB >> 16, hardwareB & 0xFFFF, hardwareA >> 16, hardwareA & 0xFFFF};
    FormatDotted(text, numbers, 4);
}

void FormatNumber(char16_t text[TEXT_UNITS], uint32_t value) { AppendNumber(text, 0, value); }

void FormatPercent(char16_t text[TEXT_UNITS], uint32_t percent) {
    const uint32_t length = AppendNumber(text, 0, percent);
    AppendUnit(text, length, u'%');
}

uint32_t StatusStringId(uint32_t state) {
    switch (state) {
    case JOB_READY: return IDS_READY;
    case JOB_STARTED: return IDS_IN_PROGRESS;
    case JOB_ERASING: return IDS_ERASING;
    case JOB_PROGRAMMING: return IDS_PROGRAMMING;
    case JOB_VERIFYING: return IDS_VERIFYING;
    case JOB_SUCCEEDED: return IDS_SUCCEEDED;
    case JOB_FAILED: return IDS_FAILED;
    case JOB_DONE: return IDS_DONE;
    default: return 0;
    }
}

void LoadStatusText(char16_t text[TEXT_UNITS], uint32_t state) {
    const uint32_t id = StatusStringId(state);
    if (id == 0 || !LoadStringResource(id, text, TEXT_UNITS)) text[0] = 0;
}
