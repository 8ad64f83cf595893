// The texts of the device list: versions and progress formatted for a row, and the status text of a job
// state. Every text is built in a buffer of TEXT_UNITS units.
#pragma once

#include <cstdint>

#include "common/text.h"

// The numbers in decimal, joined by dots.
void FormatDotted(char16_t text[TEXT_UNITS], const uint32_t* numbers, uint32_t count);
// "%u.%u.%u" of version word B >> 16, version word B & 0xFFFF, version word A >> 16.
void FormatFirmwareVersion(char16_t text[TEXT_UNITS], uint32_t versionA, uint32_t versionB);
// "%u.%u.%u.%u" of hardware word B >> 16, B & 0xFFFF, hardware word A >> 16, A & 0xFFFF.
void FormatHardwareVersion(char16_t text[TEXT_UNITS], uint32_t hardwareA, uint32_t hardwareB);
// The number in decimal, as a transmitter ID is shown.
void FormatNumber(char16_t text[TEXT_UNITS], uint32_t value);
// "%u%%": the number and a percent sign.
void FormatPercent(char16_t text[TEXT_UNITS], uint32_t percent);

// The string-table entry that names a job state or JOB_DONE; 0 for any other value.
uint32_t StatusStringId(uint32_t state);
// The status text of a state into `text`; empty when the string does not load or the state is unknown.
void LoadStatusText(char16_t text[TEXT_UNITS], uint32_t state);
