// The file of the result record: looked for in the current directory at start-up, then opened by each job
// for appending while other copies of the program and any viewer may hold it too. record_file_win32.cpp
// implements it with the system's file calls, record_file_sim.cpp in memory for the native tests.
#pragma once

#include <cstdint>

typedef struct RecordFileObject* RecordFile;  // opaque above the platform layer

// True when a file (not a folder) of this bare name lies in the current directory; its full path then goes
// into `path` (capacity units, terminator included). A path that does not fit counts as no file.
bool FindRecordFile(const char16_t* name, char16_t* path, uint32_t capacity);
// Opens the file for appending, creating it again if it has gone, and lets others read and write it
// meanwhile. Null when it cannot be opened so (held by another program without sharing, read-only).
RecordFile OpenRecordFile(const char16_t* path);
// Appends text[headerLength, length), or the whole text when the file is still empty, in one write, and
// returns once it is on disk. Appends through any handle of any process come one after another, whole.
bool AppendRecordText(RecordFile file, const char* text, uint32_t length, uint32_t headerLength);
void CloseRecordFile(RecordFile file);
