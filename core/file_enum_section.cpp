#include <cctype>

#include "core_internal.h"

int32_t VLIBCFileLineIsSection(const char *line, size_t length)
{
    if (line == nullptr || length == 0 || line[0] != '[') {
        return 0;
    }
    // Only whitespace (the newline included) may follow the closing bracket.
    size_t i = length;
    while (i > 1 && std::isspace(static_cast<unsigned char>(line[i - 1]))) {
        --i;
    }
    return i > 1 && line[i - 1] == ']' ? 1 : 0;
}
