// Names of the rows of value-parameterised tests: a row's description made a test name.
#pragma once

#include <cctype>
#include <string>

// Letters and digits are kept, every other run of characters becomes one underscore.
inline std::string TestName(const char* description) {
    std::string name;
    for (const char* p = description; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}
