#include <cstdio>

#include "progress.h"

namespace {
// The line the last call wrote; forgotten when a call fails, so the next one writes again.
struct LastLine {
    bool valid = false;
    char chStage = 0;
    int value = 0;
} gLast;

// A percentage never shows more than 100; a negated exit code is written as it is.
int Shown(int value)
{
    return value >= 100 ? 100 : value;
}
} // namespace

bool UpdtProgressRepeats(char chStage, int value)
{
    return gLast.valid && gLast.chStage == chStage && gLast.value == Shown(value);
}

int UPDTProgressSet(char chStage, int value)
{
    value = Shown(value);
    // Six trailing blanks cover the tail of a longer earlier line: the file is never truncated.
    // Only a value near INT_MIN would not fit the 20 bytes, and it would lose a trailing blank.
    char szLine[20];
    gLast.valid = false;
    if (std::snprintf(szLine, sizeof szLine, "%c:%d:      ", chStage, value) < 0) {
        return -3;
    }
    const int ret = UPDTFileWriteLocked(kszUpdtProgressFile, szLine, 1);
    if (ret == 0) {
        gLast = {true, chStage, value};
    }
    return ret;
}
