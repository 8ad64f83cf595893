// The texts of the device list: versions and progress formatted for a row, the status text of a job state,
// and the texts of the failure message. Every text is built in a buffer of TEXT_UNITS units.
#pragma once

#include <cstdint>

constexpr uint32_t TEXT_UNITS = 260;

// "%u.%u.%u" of version word B >> 16, version word B & 0xFFFF, version word A >> 16.
void FormatFirmwareVersion(char16_t text[TEXT_UNITS], uint32_t versionA, uint32_t versionB);
// "%u.%u.%u.%u" of hardware word B >> 16, B & 0xFFFF, hardware word A >> 16, A & 0xFFFF.
void FormatHardwareVersion(char16_t text[TEXT_UNITS], uint32_t hardwareA, uint32_t hardwareB);
// "%u%%": the number and a percent sign.
void FormatPercent(char16_t text[TEXT_UNITS], uint32_t percent);

// The string-table entry that names a job state; 0 for a value that is no job state.
uint32_t StatusStringId(uint32_t state);
// The status text of a state into `text`; empty when the string does not load or the state is unknown.
void LoadStatusText(char16_t text[TEXT_UNITS], uint32_t state);

// "Update failed." and its caption "Message"; the caption is loaded only when the text loaded. False when
// either is missing: then no failure message is shown.
bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]);
