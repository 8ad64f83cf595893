#include "update/failure_texts.h"

#include "common/settings.h"
#include "platform/window.h"
#include "res/resource.h"

bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]) {
    return LoadStringResource(IDS_FAILED, text, TEXT_UNITS) &&
           LoadStringResource(IDS_MESSAGE_CAPTION, caption, TEXT_UNITS);
}

bool LoadIdBlockUsedUpTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]) {
    char16_t pattern[TEXT_UNITS];
    if (!LoadStringResource(IDS_ID_BLOCK_USED_UP, pattern, TEXT_UNITS) ||
        !LoadStringResource(IDS_MESSAGE_CAPTION, caption, TEXT_UNITS)) {
        return false;
    }
    char16_t last[TEXT_UNITS];
    AppendDecimal(last, 0, TEXT_UNITS, TxidBlockLast);
    FillPlaceholder(text, TEXT_UNITS, pattern, last);
    return true;
}

bool LoadLostLineTexts(const JobRecord* results, char16_t text[LOST_LINE_TEXT_UNITS],
                       char16_t caption[TEXT_UNITS]) {
    if (!LoadStringResource(IDS_RECORD_LINE_LOST, text, TEXT_UNITS) ||
        !LoadStringResource(IDS_MESSAGE_CAPTION, caption, TEXT_UNITS)) {
        return false;
    }
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    const char16_t gap[] = u"\r\n\r\n";
    for (uint32_t i = 0; gap[i] != 0; ++i) text[length++] = gap[i];
    JobRecordLineText(results, text + length, LOST_LINE_TEXT_UNITS - length);
    return true;
}
