/*
 * qsort-style comparators over pointers to item pointers: one by strcmp, one by the UTF-8
 * case-insensitive compare, which can answer -2 on bad input.
 */
#include <cstring>

#include "core/unicode.h"
#include "text_internal.h"

int VLIBCSzListStrCmp(const void *a, const void *b)
{
    return std::strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

int VLIBCSzListStrCaseCmp(const void *a, const void *b)
{
    return VLIBCUnicodeUtf8StrCaseCmp(*static_cast<const char *const *>(a),
                                      *static_cast<const char *const *>(b));
}
