/*
 * Compares two UTF-8 texts without regard to case. Each is converted to UTF-16 and upper-cased,
 * and the two results are ordered by the process's shared root-locale collator, giving -1, 0 or 1,
 * or -2 on a NULL argument, a collator that cannot be opened or a failed conversion.
 */
#include <unicode/ucol.h>

#include "core_internal.h"
#include "unicode_internal.h"

namespace {
// UTF-8 to upper-cased UTF-16; false with the failure recorded.
bool Fold(const char *text, vlibc::UniqueUText &upper)
{
    vlibc::UniqueUText wide;
    int32_t cchWide = vlibc::Utf8ToUtf16(text, wide, __FILE_NAME__, __LINE__);
    return cchWide >= 0 && vlibc::Utf16Upper(wide.get(), cchWide, upper, __FILE_NAME__, __LINE__) >= 0;
}
} // namespace

int VLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *collator = VLIBCUnicodeOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    vlibc::UniqueUText upperA;
    vlibc::UniqueUText upperB;
    if (!Fold(a, upperA) || !Fold(b, upperB)) {
        return -2;
    }
    switch (ucol_strcoll(collator, upperA.get(), -1, upperB.get(), -1)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    // UCOL_GREATER and any other result map to 1.
    default:
        return 1;
    }
}
