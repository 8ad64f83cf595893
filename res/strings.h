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
    X(IDS_WINDOW_FAILED, "The program's window cannot be opened. Restart the computer, then start the program again.")   \
    X(IDS_RECORD_KEPT, "Every result is recorded in %s")                                                     \
    X(IDS_RECORD_LINE_LOST,                               \
      "This result could not be written to the result record. Add its line to the record by hand:")         \
    X(IDS_ID_BLOCK_USED_UP,                               \
      "The ID block of this station is used up: its last transmitter ID, %s, has been given out. Nothing "   \
      "was sent to the transmitter. Set a new block for this station before provisioning more.")            \
    X(IDS_ID_ABOVE_BLOCK,                                 \
      "The transmitter ID typed is above the ID block of this station, whose last ID is %s. It is not "      \
      "taken, and nothing was started: the field shows the next ID again.")
