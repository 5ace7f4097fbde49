/*
 * Trims blanks, tabs, CR and LF, plus one pair of enclosing double quotes, into out or in place,
 * and refuses an out that starts inside the text.
 */
#include "core/str.h"
#include "core_internal.h"
#include "string_trim_internal.h"

int32_t VLIBCStrTrimSpace(char *text, char *out)
{
    if (text == nullptr || vlibc::TrimOutputOverlaps(text, out)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return vlibc::TrimInto(text, out, vlibc::kTrimSpaceSet, true);
}
