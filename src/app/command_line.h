// The program's one optional argument: eight hexadecimal digits, an extra USB vendor ID followed by a
// product ID, as in "284E802E".
#pragma once

#include <cstdint>

struct CommandLineArgument {
    uint16_t vendorId;   // the first four digits
    uint16_t productId;  // the last four digits; discovery always requires its own product ID
};

// Reads the whole command line as the system hands it over, the program's name first. True only when
// exactly one valid argument follows the name; `argument` is left alone otherwise.
bool ReadCommandLineArgument(const char16_t* line, CommandLineArgument* argument);
