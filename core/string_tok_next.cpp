/*
 * Returns the next non-empty field at cursor, skipping the empty fields that adjacent separators
 * produce. For "a,,b" with "," it yields "a", then "b", then NULL.
 */
#include <cstring>

#include "core/str.h"

char *VLIBCStrTokNext(char **cursor, const char *separators)
{
    if (cursor == nullptr || *cursor == nullptr || separators == nullptr) {
        return nullptr;
    }
    while (*cursor != nullptr) {
        char *field = strsep(cursor, separators);
        if (*field != '\0') {
            return field;
        }
    }
    return nullptr;
}
