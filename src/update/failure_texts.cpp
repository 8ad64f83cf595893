/*
 * Fills the caller's text and caption buffers for a failure box, working in the block's last ID or
 * the lost outcome line where one is wanted. A false return may leave the text already filled, so
 * neither buffer is to be shown then.
 */
#include "update/failure_texts.h"

#include "common/settings.h"
#include "platform/window.h"
#include "res/resource.h"

bool LoadFailureTexts(char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]) {
    return LoadStringResource(IDS_FAILED, text, TEXT_UNITS) &&
           LoadStringResource(IDS_MESSAGE_CAPTION, caption, TEXT_UNITS);
}

bool LoadIdBlockTexts(uint32_t stringId, char16_t text[TEXT_UNITS], char16_t caption[TEXT_UNITS]) {
    char16_t pattern[TEXT_UNITS];
    if (!LoadStringResource(stringId, pattern, TEXT_UNITS) ||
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
    // The record's line gets only the room behind the loaded text and blank line;
    // JobRecordLineText cuts it to that.
    const uint32_t length = AppendText(text, LOST_LINE_TEXT_UNITS, u"\r\n\r\n");
    JobRecordLineText(results, text + length, LOST_LINE_TEXT_UNITS - length);
    return true;
}
