// Test controls of the simulated main window's provisioning fields (native build only): the two number
// fields with their modified marks, the two radio buttons, the image version and which controls are shown.
#pragma once

#include <string>

// All fields empty and unmodified, no button checked, every control hidden.
void SimFieldsReset();
// The operator replaces the field's text: the field is then marked modified.
void SimTypeIntoField(int controlId, const std::u16string& text);
// The text is replaced without the modified mark, as a WM_SETTEXT from another program leaves it.
void SimSetFieldText(int controlId, const std::u16string& text);
std::u16string SimFieldText(int controlId);
// The operator clicks a radio button; checking "16 hops" or "32 hops" clears the other.
void SimSetChecked(int controlId, bool checked);
// Shown by the initialisation; the template hides every provisioning control.
bool SimFieldVisible(int controlId);
