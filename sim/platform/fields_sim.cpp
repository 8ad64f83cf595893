/*
 * Keeps the main window's controls as a map from control ID to text and flags, so the program's
 * field calls work without a window. Those calls and the test controls act on the same entries,
 * each under FieldsLock, so a test can play the operator while the program reads. Setters create a
 * missing entry; getters treat one as empty, unmodified, unchecked and hidden.
 */
#include "sim/platform/fields_sim.h"

#include <map>
#include <mutex>

#include "platform/window.h"
#include "res/resource.h"

namespace {

struct SimField {
    std::u16string text;
    // Set by typing alone; it stays until the text is replaced without typing or
    // ClearFieldModified is called.
    bool modified = false;
    bool checked = false;
    bool visible = false;
};

// Written by the UI thread, read by the tests.
std::mutex FieldsLock;
std::map<int, SimField> Fields;

}  // namespace

void SimFieldsReset() {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields.clear();
}

void SimTypeIntoField(int controlId, const std::u16string& text) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].text = text;
    Fields[controlId].modified = true;
}

void SimSetFieldText(int controlId, const std::u16string& text) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].text = text;
    Fields[controlId].modified = false;
}

std::u16string SimFieldText(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    auto found = Fields.find(controlId);
    return found == Fields.end() ? std::u16string() : found->second.text;
}

void SimSetChecked(int controlId, bool checked) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].checked = checked;
    // Unchecking stops here, so both radio buttons can be off at once.
    if (!checked) return;
    if (controlId == IDC_HOPS16) Fields[IDC_HOPS32].checked = false;
    if (controlId == IDC_HOPS32) Fields[IDC_HOPS16].checked = false;
}

// Translates as an unsigned dialog number: decimal digits only, and nothing above 32 bits.
bool GetFieldNumber(int controlId, uint32_t* value) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    auto found = Fields.find(controlId);
    // An empty field is no number rather than 0, and on every failure *value keeps what it had.
    if (found == Fields.end() || found->second.text.empty()) return false;
    uint64_t number = 0;
    for (char16_t unit : found->second.text) {
        if (unit < u'0' || unit > u'9') return false;
        number = number * 10 + uint64_t(unit - u'0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the text is:
        // 4294967295 passes, 4294967296 fails, and leading zeros do no harm.
        if (number > 0xFFFFFFFFull) return false;
    }
    *value = uint32_t(number);
    return true;
}

void SetFieldNumber(int controlId, uint32_t value) {
    std::u16string text;
    // Digits come lowest first and go in at the front: 120 grows as "0", "20", "120". The body
    // runs once even for 0, which gives "0" and not an empty field.
    do {
        text.insert(text.begin(), char16_t(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].text = text;
    Fields[controlId].modified = false;
}

// The program's own text leaves no modified mark, as text from another program does not.
void SetFieldText(int controlId, const char16_t* text) { SimSetFieldText(controlId, text); }

void ShowControl(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    // No call hides a control again; only SimFieldsReset does.
    Fields[controlId].visible = true;
}

bool SimFieldVisible(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    auto found = Fields.find(controlId);
    return found != Fields.end() && found->second.visible;
}

// The button alone: as the system's call, it leaves the other radio button as it is.
void CheckButton(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].checked = true;
}

bool FieldModified(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    auto found = Fields.find(controlId);
    return found != Fields.end() && found->second.modified;
}

void ClearFieldModified(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    Fields[controlId].modified = false;
}

bool IsButtonChecked(int controlId) {
    std::lock_guard<std::mutex> hold(FieldsLock);
    auto found = Fields.find(controlId);
    return found != Fields.end() && found->second.checked;
}
