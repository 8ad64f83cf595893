#include "update/failure_texts.h"

#include "platform/window.h"
#include "res/resource.h"

bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]) {
    return LoadStringResource(IDS_FAILED, text, TEXT_UNITS) &&
           LoadStringResource(IDS_MESSAGE_CAPTION, caption, TEXT_UNITS);
}
