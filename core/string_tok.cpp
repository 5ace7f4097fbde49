#include <cstring>

#include "core/str.h"
#include "text_internal.h"

int32_t VLIBCStrTok(const char *text, const char *separators, VLIBSzList **ppList)
{
    if (text == nullptr || separators == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Cut a copy: the caller's text may be constant, or an item of the very list being grown.
    vlibc::UniqueText copy(strdup(text));
    if (!copy) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int32_t count = 0;
    char *cursor = copy.get();
    for (char *field; (field = VLIBCStrTokNext(&cursor, separators)) != nullptr; ++count) {
        if (VLIBCSzListAppend(ppList, field) < 0) {
            return -1;
        }
    }
    return count;
}
