// The string table: each entry's ID and text. The resource script builds the program's table from it, the
// simulated window of the native tests its own.
#pragma once

#include "resource.h"

#define PROGRAM_STRINGS(X)                                \
    X(IDS_TITLE, "CORVANE Corvane-ZR5 firmware update")   \
    X(IDS_READY, "Ready for update")                      \
    X(IDS_IN_PROGRESS, "Update in progress...")           \
    X(IDS_SUCCEEDED, "Update was successful.")            \
    X(IDS_FAILED, "Update failed.")                       \
    X(IDS_MESSAGE_CAPTION, "Message")                     \
    X(IDS_ERASING, "Erasing flash...")                    \
    X(IDS_PROGRAMMING, "Programming flash...")            \
    X(IDS_VERIFYING, "Verifying flash...")                \
    X(IDS_COLUMN_BUS, "Bus")                              \
    X(IDS_COLUMN_STATUS, "Status")                        \
    X(IDS_COLUMN_SW_VERSION, "SW version")                \
    X(IDS_COLUMN_HW_VERSION, "HW version")                \
    X(IDS_COLUMN_PROGRESS, "Progress")                    \
    X(IDS_DONE, "Done - unplug it")                       \
    X(IDS_COLUMN_TXID, "Transmitter ID")                  \
    X(IDS_COPY_DENIED,                                    \
      "Provisioning cannot start: another copy of this program, started with other rights (for example as "  \
      "administrator), may be provisioning. Close it, then start this program again.")                       \
    X(IDS_COPY_UNCHECKED,                                 \
      "Provisioning cannot start: it cannot be checked that no other copy of this program is provisioning. " \
      "Close every other copy, or restart the computer, then start this program again.")                    \
    X(IDS_WINDOW_FAILED, "The program's window cannot be opened. Restart the computer, then start the program again.")
