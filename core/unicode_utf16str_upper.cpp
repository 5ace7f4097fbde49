/*
 * Upper-cases a NUL-terminated UTF-16 text into a buffer the caller got from malloc, since a first
 * pass that finds it too small leads to a realloc and a second pass. The new buffer is handed back
 * through ppBuffer, and cchBuffer counts code units.
 */
#include <unicode/ustring.h>

#include <cstdlib>

#include "core/unicode.h"
#include "core_internal.h"

namespace {
// u_strToUpper that fills the buffer exactly reports U_STRING_NOT_TERMINATED_WARNING: the text is
// then not terminated, so it counts as "too small", never as success.
bool Done(UErrorCode status)
{
    return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING;
}
} // namespace

int32_t VLIBCUnicodeUtf16StrUpper(const char16_t *text, char16_t **ppBuffer, int32_t cchBuffer)
{
    if (text == nullptr || ppBuffer == nullptr || cchBuffer < 1) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name asks ICU for root-locale case mappings.
    int32_t length = u_strToUpper(*ppBuffer, cchBuffer, text, -1, "", &status);
    if (Done(status)) {
        return length;
    }
    // A failure whose needed length would have fitted is not a size problem, so it is reported as
    // a Unicode error.
    if (length < cchBuffer) {
        VLIBC_ERR(VLIB_ERR_UNICODE);
        return -1;
    }
    // ICU reports the needed length without the terminator: length 10 against cchBuffer 10 grows
    // the buffer to 11 units.
    int64_t cchGrown = static_cast<int64_t>(length) + 1;
    if (cchGrown > INT32_MAX) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    auto *grown =
        static_cast<char16_t *>(std::realloc(*ppBuffer, static_cast<size_t>(cchGrown) * sizeof(char16_t)));
    // When realloc fails, *ppBuffer still points at the old buffer, which stays valid and is still
    // the caller's to free.
    if (grown == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppBuffer = grown;
    status = U_ZERO_ERROR;
    length = u_strToUpper(grown, static_cast<int32_t>(cchGrown), text, -1, "", &status);
    if (!Done(status)) {
        VLIBC_ERR(VLIB_ERR_UNICODE);
        return -1;
    }
    return length;
}
