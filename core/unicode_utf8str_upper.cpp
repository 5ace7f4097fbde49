/*
 * Upper-cases UTF-8 text by converting it to UTF-16, upper-casing it there and converting back.
 * The byte length of the result is returned, or -1 with the error recorded; with out NULL and size
 * 0 the length is measured and nothing is written.
 */
#include <unicode/ustring.h>

#include <cstring>

#include "core_internal.h"
#include "unicode_internal.h"

int32_t VLIBCUnicodeUtf8StrUpper(const char *text, char *out, int32_t size)
{
    if (text == nullptr || size < 0 || (out == nullptr && size != 0)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Empty text skips the conversions and yields an empty output.
    if (*text == '\0') {
        if (size > 0) {
            *out = '\0';
        }
        return 0;
    }
    vlibc::UniqueUText wide;
    int32_t cchWide = vlibc::Utf8ToUtf16(text, wide, __FILE_NAME__, __LINE__);
    if (cchWide < 0) {
        return -1;
    }
    vlibc::UniqueUText upper;
    int32_t cchUpper = vlibc::Utf16Upper(wide.get(), cchWide, upper, __FILE_NAME__, __LINE__);
    if (cchUpper < 0) {
        return -1;
    }
    // A UTF-16 code unit never takes more than three UTF-8 bytes; six leaves a wide margin.
    uint64_t cbUtf8 = 6 * static_cast<uint64_t>(cchUpper) + 1;
    if (cbUtf8 > INT32_MAX) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    vlibc::UniqueText utf8(static_cast<char *>(std::malloc(static_cast<size_t>(cbUtf8))));
    if (!utf8) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(utf8.get(), static_cast<int32_t>(cbUtf8), &length, upper.get(), -1, &status);
    // A result that exactly fills the buffer comes back unterminated, so it counts as a failure.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VLIBC_ERR(VLIB_ERR_UNICODE);
        return -1;
    }
    // With size 0 nothing is written and only the length is returned.
    if (size > 0) {
        // A result that does not fit leaves the output empty; the caller compares the length.
        if (length < size) {
            // length + 1 copies the terminator too. For example "straße" becomes "STRASSE", length
            // 7, which needs size 8.
            std::memcpy(out, utf8.get(), static_cast<size_t>(length) + 1);
        } else {
            *out = '\0';
        }
    }
    return length;
}
