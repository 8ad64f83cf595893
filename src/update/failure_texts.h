// The texts of the failure message a job that failed shows.
#pragma once

#include "common/text.h"

// "Update failed." and its caption "Message"; the caption is loaded only when the text loaded. False when
// either is missing: then no failure message is shown.
bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]);
