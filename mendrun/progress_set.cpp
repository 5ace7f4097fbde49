#include <cstdio>

#include "progress.h"

int UPDTProgressSet(char chStage, int value)
{
    // A percentage never shows more than 100; a negated exit code is written as it is.
    if (value >= 100) {
        value = 100;
    }
    // Six trailing blanks cover the tail of a longer earlier line: the file is never truncated.
    // Only a value near INT_MIN would not fit the 20 bytes, and it would lose a trailing blank.
    char szLine[20];
    if (std::snprintf(szLine, sizeof szLine, "%c:%d:      ", chStage, value) < 0) {
        return -3;
    }
    return UPDTFileWriteLocked(kszUpdtProgressFile, szLine, 1);
}
