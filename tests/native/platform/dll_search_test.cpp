/*
 * Checks how ChooseSystemDllLoad turns the answer of GetSystemDirectoryW into a file name and load
 * flags, without loading anything. With the system folder search available, the bare name goes
 * with the flag that limits the search to that folder. Otherwise the full path is built in the
 * caller's buffer, and a folder that is unknown, cut off, not absolute or too long means no load
 * at all.
 */
#include "platform/dll_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t FOLDER_UNITS = 260;  // MAX_PATH, as the program asks GetSystemDirectoryW
constexpr uint32_t PATH_UNITS = 260;

// What GetSystemDirectoryW answered (the folder and its return value), and what the program then loads.
struct DllLoadCase {
    const char* name;
    bool systemFolderSearch;
    std::u16string folder;
    uint32_t returned;  // what GetSystemDirectoryW returned; ~0u: the folder's length
    bool loads;
    std::u16string fileName;
    uint32_t flags;
};

// A marker, replaced in the test by the folder's real length. Other values are passed as they
// stand, so 300 or 260 can be reported beside a folder text that is itself valid, and the returned
// value alone must cause the refusal.
constexpr uint32_t LENGTH = ~0u;
const std::u16string SYSTEM32 = u"C:\\Windows\\system32";

// The last two cases sit around the limit of 260 units, terminator included: 3 + 248 for the
// folder, 8 for "\hid.dll" and 1 for the null make exactly 260, while 250 x's make 262.
const DllLoadCase CASES[] = {
    {"default directories set: by name, system folder only", true, u"", 0, true, u"hid.dll",
     DLL_LOAD_LIBRARY_SEARCH_SYSTEM32},
    {"no default directories: by the system folder's full path", false, SYSTEM32, LENGTH, true,
     u"C:\\Windows\\system32\\hid.dll", DLL_LOAD_WITH_ALTERED_SEARCH_PATH},
    {"system folder at a drive's root", false, u"D:\\", LENGTH, true, u"D:\\hid.dll",
     DLL_LOAD_WITH_ALTERED_SEARCH_PATH},
    {"system folder on a share", false, u"\\\\server\\win\\system32", LENGTH, true,
     u"\\\\server\\win\\system32\\hid.dll", DLL_LOAD_WITH_ALTERED_SEARCH_PATH},
    {"system folder unknown: not by a bare name", false, u"", 0, false, u"", 0},
    {"system folder longer than its buffer", false, SYSTEM32, 300, false, u"", 0},
    {"system folder exactly filling its buffer", false, SYSTEM32, FOLDER_UNITS, false, u"", 0},
    {"system folder not a whole path", false, u"Windows\\system32", LENGTH, false, u"", 0},
    {"system folder of a drive without its root", false, u"C:system32", LENGTH, false, u"", 0},
    {"whole path too long for the buffer", false, u"C:\\" + std::u16string(250, u'x'), LENGTH, false, u"", 0},
    {"whole path just fits the buffer", false, u"C:\\" + std::u16string(248, u'x'), LENGTH, true,
     u"C:\\" + std::u16string(248, u'x') + u"\\hid.dll", DLL_LOAD_WITH_ALTERED_SEARCH_PATH},
};

TEST(SystemDll, LoadsFromTheSystemFolderAloneOrNotAtAll) {
    for (const DllLoadCase& c : CASES) {
        SCOPED_TRACE(c.name);
        char16_t folder[FOLDER_UNITS] = {};
        // Copies at most 259 units; copy adds no terminator, so the zeroed array supplies it.
        c.folder.copy(folder, FOLDER_UNITS - 1);
        const uint32_t returned = c.returned == LENGTH ? uint32_t(c.folder.size()) : c.returned;
        char16_t path[PATH_UNITS];
        // Filled with a character other than null, so a path written without its terminator does
        // not compare equal by luck.
        std::fill(path, path + PATH_UNITS, u'#');
        DllLoad load = {nullptr, 0xFFFFFFFF};
        ASSERT_EQ(ChooseSystemDllLoad(c.systemFolderSearch, folder, returned, FOLDER_UNITS, u"hid.dll", path,
                                      PATH_UNITS, &load),
                  c.loads);
        if (!c.loads) {
            // The file name is null here, so the string comparison below must not be reached.
            EXPECT_EQ(load.fileName, nullptr) << "a refused load must leave its answer alone";
            continue;
        }
        EXPECT_EQ(std::u16string(load.fileName), c.fileName);
        EXPECT_EQ(load.flags, c.flags);
    }
}

}  // namespace
