/*
 * Writes one key="value" line over the start of the update's message file, retrying the lock if it
 * is held.
 */
#include <cstdio>

#include "progress.h"

int UPDTMessageSet(const char *szKey, const char *szValue)
{
    if (szKey == nullptr || szValue == nullptr) {
        return -1;
    }
    char szLine[1024];
    // A line longer than 1023 bytes is cut short by snprintf, never overflowing the buffer.
    std::snprintf(szLine, sizeof szLine, "%s=\"%s\"", szKey, szValue);
    return UPDTFileWriteLocked(kszUpdtMessageFile, szLine, 1);
}
