#include <unicode/ustring.h>

#include <cstring>

#include "core/unicode.h"
#include "core_internal.h"
#include "unicode_internal.h"

namespace vlibc {
int32_t Utf8ToUtf16(const char *text, UniqueUText &out, const char *file, int32_t line)
{
    // A UTF-8 text never needs more UTF-16 code units than it has bytes.
    uint64_t cch = 2 * static_cast<uint64_t>(std::strlen(text)) + 1;
    if (cch > INT32_MAX) {
        VLIBCErrSet(VLIB_ERR_OUT_OF_MEMORY, file, line);
        return -1;
    }
    out.reset(static_cast<UChar *>(std::malloc(static_cast<size_t>(cch) * sizeof(UChar))));
    if (!out) {
        VLIBCErrSet(VLIB_ERR_OUT_OF_MEMORY, file, line);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(out.get(), static_cast<int32_t>(cch), &length, text, -1, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VLIBCErrSet(VLIB_ERR_UNICODE, file, line);
        return -1;
    }
    return length;
}
} // namespace vlibc

namespace vlibc {
int32_t Utf16Upper(const UChar *text, int32_t cchText, UniqueUText &out, const char *file, int32_t line)
{
    // Room for upper-casing that doubles the text; VLIBCUnicodeUtf16StrUpper grows it when even
    // that is short.
    uint64_t cch = 2 * static_cast<uint64_t>(cchText) + 1;
    if (cch > INT32_MAX) {
        VLIBCErrSet(VLIB_ERR_OUT_OF_MEMORY, file, line);
        return -1;
    }
    out.reset(static_cast<UChar *>(std::malloc(static_cast<size_t>(cch) * sizeof(UChar))));
    if (!out) {
        VLIBCErrSet(VLIB_ERR_OUT_OF_MEMORY, file, line);
        return -1;
    }
    UChar *buffer = out.release();
    int32_t length = VLIBCUnicodeUtf16StrUpper(text, &buffer, static_cast<int32_t>(cch));
    out.reset(buffer);
    return length;
}
} // namespace vlibc
