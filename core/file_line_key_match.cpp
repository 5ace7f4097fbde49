/*
 * Returns 1 when the line's key equals key: the text after any leading '=' signs, up to the next
 * '=', trimmed. The first such '=' is overwritten with a terminator.
 */
#include <cstring>
#include <string_view>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileLineKeyMatch(char *line, const char *key)
{
    if (line == nullptr || key == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    if (line[0] == '#' || line[0] == ';') {
        return 0;
    }
    char *start = line + std::strspn(line, "=");
    if (char *eq = std::strchr(start, '='); eq != nullptr) {
        *eq = '\0';
    }
    return vlibc::TrimSpace(start) == std::string_view(key) ? 1 : 0;
}
