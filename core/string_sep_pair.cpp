/*
 * Splits a "key = value" text at its first '=' and appends the trimmed key and then the trimmed
 * value to a string list, working on a heap copy so the caller's text is left as it was.
 */
#include <cstring>

#include "core/str.h"
#include "text_internal.h"

int32_t VLIBCStrSepPair(const char *text, VLIBSzList **ppList)
{
    if (text == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    vlibc::UniqueText copy(strdup(text));
    if (!copy) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *key = copy.get();
    char *equals = std::strchr(key, '=');
    if (equals == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    *equals = '\0';
    char *value = equals + 1; // may hold further '='
    // An empty key after trimming is refused, while an empty value is accepted. The trim also
    // drops one pair of enclosing quotes, so ' "a" = b=c ' gives a and b=c.
    if (VLIBCStrTrimSpace(key, nullptr) <= 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBCStrTrimSpace(value, nullptr);
    if (VLIBCSzListAppend(ppList, key) < 0 || VLIBCSzListAppend(ppList, value) < 0) {
        return -1;
    }
    return 0;
}
