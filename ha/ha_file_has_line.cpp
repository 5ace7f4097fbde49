/*
 * Returns 1 when some trimmed line of the file equals text, and 0 for null arguments, a file that
 * cannot be opened, or no match.
 */
#include <cstdio>
#include <memory>

#include "ha_internal.h"

int32_t HAFileHasLine(const char *path, const char *text)
{
    if (!path || !text) {
        return 0;
    }
    std::unique_ptr<FILE, decltype(&fclose)> fp(VLIBCFileStreamToBelieve(path, VLIBC_TRUST_EFFECTIVE_USER),
                                                &fclose);
    if (!fp) {
        return 0;
    }
    // A line longer than the buffer is compared piece by piece.
    char szLine[1024];
    char szTrimmed[1024];
    while (std::fgets(szLine, sizeof(szLine), fp.get())) {
        if (VLIBCStrTrim(szLine, szTrimmed, nullptr) < 1) {
            continue;
        }
        // Only an exact match counts: a line holding text among other words does not.
        if (std::strcmp(szTrimmed, text) == 0) {
            return 1;
        }
    }
    return 0;
}
