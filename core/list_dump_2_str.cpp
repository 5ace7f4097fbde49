/*
 * Joins the items into the caller's buffer with the separator between them and returns the joined
 * length, or -1. The buffer is zeroed first, so the result is always terminated, even when the
 * join stops early on overflow.
 */
#include <syslog.h>

#include <cstring>

#include "text_internal.h"

int32_t VLIBCSzListDump2Str(const VLIBSzList *list, const char *separator, char *buffer, int32_t cbBuffer)
{
    if (list == nullptr || separator == nullptr || buffer == nullptr || cbBuffer < 1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Parameter error", __FILE_NAME__, __LINE__);
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::memset(buffer, 0, static_cast<size_t>(cbBuffer));
    size_t cchSeparator = std::strlen(separator);
    char *const *items = vlibc::ListItems(list);
    uint64_t length = 0;
    for (int32_t i = 0; i < list->nItem; ++i) {
        size_t cchItem = std::strlen(items[i]);
        uint64_t next = length + cchItem + (i > 0 ? cchSeparator : 0);
        // >= keeps one byte for the terminator: with cbBuffer 6, items "ab" and "cd" and separator
        // "," reach next 5, and 5 < 6 fits.
        if (next >= static_cast<uint64_t>(cbBuffer)) {
            // The buffer keeps the complete items joined so far.
            VLIBC_ERR(VLIB_ERR_RESULT_TOO_LONG);
            return -1;
        }
        char *at = buffer + length;
        if (i > 0) {
            std::memcpy(at, separator, cchSeparator);
            at += cchSeparator;
        }
        std::memcpy(at, items[i], cchItem);
        length = next;
    }
    return static_cast<int32_t>(length);
}
