// Test controls of the simulated file of the result record (native build only): at most one file, in a
// working folder of its own, its bytes, and the ways another program or a full disk can refuse it.
#pragma once

#include <cstdint>
#include <string>

// The folder the file lies in, as its full path begins.
constexpr char16_t SIM_WORKING_FOLDER[] = u"C:\\Line 3\\";

// No file and no handles; opening and appending succeed.
void SimRecordFileReset();
// A file of this bare name lies in the working folder, holding these bytes.
void SimRecordFilePlace(const std::u16string& name, const std::string& content = "");
std::string SimRecordFileContent();
// While set, opening fails, as while another program holds the file without sharing it.
void SimRecordFileRefuseOpen(bool refuse);
// The next `count` appends fail and change nothing, as on a full disk.
void SimRecordFileFailAppends(uint32_t count);
uint32_t SimRecordFileOpenHandles();  // opened and not yet closed
