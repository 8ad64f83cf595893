// The texts of the boxes a job shows when it ends otherwise than well.
#pragma once

#include "common/text.h"
#include "update/result_record.h"

// "Update failed." and its caption "Message"; the caption is loaded only when the text loaded. False when
// either is missing: then no failure message is shown.
bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]);
// A box about the station's ID block (used up, or a typed ID above it): string `stringId` with the block's
// last ID in place of its "%s", and the failure message's caption.
bool LoadIdBlockTexts(uint32_t stringId, char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]);

// The outcome line the result record did not take, under the text that says so, for the operator to copy.
constexpr uint32_t LOST_LINE_TEXT_UNITS = TEXT_UNITS + RESULT_TEXT_CAPACITY;
bool LoadLostLineTexts(const JobRecord* results, char16_t text[LOST_LINE_TEXT_UNITS],
                       char16_t caption[TEXT_UNITS]);
