// Where a system DLL that the program loads itself (hid.dll, winmm.dll) is taken from, apart from the system
// calls: system_win32.cpp passes what the system answered, the native tests pass cases.
//
// Where the system can be told to search the system folder alone (Windows 8 and later, Windows 7 with
// KB2533623), the DLL is loaded by name with that search. Elsewhere it is loaded by the full path of the
// system folder, and the DLLs it needs are looked for beside it first. Never by a bare name: that would
// search the program's folder and the current directory, where anyone may have put a DLL of that name.
#pragma once

#include <cstdint>

// LoadLibraryExW's flags, under their own names.
constexpr uint32_t DLL_LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
constexpr uint32_t DLL_LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

struct DllLoad {
    const char16_t* fileName;  // the name, or `path` once the full path is built there
    uint32_t flags;
};

// `systemFolderSearch`: the process's default DLL directories are the system folder alone. `folder` holds
// what GetSystemDirectoryW wrote into a buffer of `folderCapacity` units and `folderLength` is what it
// returned: the length without the terminator, 0 on failure, or the size it needs when the buffer is too
// small. False when the DLL cannot be loaded from the system folder alone: then it is not loaded at all.
inline bool ChooseSystemDllLoad(bool systemFolderSearch, const char16_t* folder, uint32_t folderLength,
                                uint32_t folderCapacity, const char16_t* name, char16_t* path, uint32_t capacity,
                                DllLoad* load) {
    if (systemFolderSearch) {
        *load = {name, DLL_LOAD_LIBRARY_SEARCH_SYSTEM32};
        return true;
    }
    if (folderLength == 0 || folderLength >= folderCapacity) return false;
    // Only a whole path leaves nothing to search: a drive and its root ("C:\"), or a share ("\\server\").
    const bool drive = folderLength >= 3 && folder[1] == u':' && folder[2] == u'\\';
    const bool share = folderLength >= 3 && folder[0] == u'\\' && folder[1] == u'\\';
    if (!drive && !share) return false;
    const bool separated = folder[folderLength - 1] == u'\\';
    uint32_t nameLength = 0;
    while (name[nameLength] != 0) ++nameLength;
    const uint32_t length = folderLength + (separated ? 0 : 1) + nameLength;
    if (nameLength == 0 || length >= capacity) return false;
    uint32_t at = 0;
    for (uint32_t i = 0; i < folderLength; ++i) path[at++] = folder[i];
    if (!separated) path[at++] = u'\\';
    for (uint32_t i = 0; i < nameLength; ++i) path[at++] = name[i];
    path[at] = 0;
    *load = {path, DLL_LOAD_WITH_ALTERED_SEARCH_PATH};
    return true;
}
