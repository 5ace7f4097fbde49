#include <cstring>

#include "core/unicode.h"
#include "text_internal.h"

// Binary-searches items lo to hi of a sorted list, by bytes or case-insensitively as UTF-8, and
// returns the match's index or the bitwise complement of its insertion point.
int32_t VLIBCSzListBinarySearch(const VLIBSzList *list, int32_t hi, int32_t lo, const char *text,
                                int caseInsensitive)
{
    if (list == nullptr || text == nullptr) {
        // ~0 is -1, the complement of insertion point 0.
        return ~0;
    }
    // Never look outside the items, whatever range the caller names.
    if (hi > list->nItem - 1) {
        hi = list->nItem - 1;
    }
    if (lo < 0) {
        lo = 0;
    }
    char *const *items = vlibc::ListItems(list);
    while (lo <= hi) {
        // The sum is taken in 64 bits so that two large indexes cannot overflow.
        int32_t mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
        int order;
        if (caseInsensitive) {
            order = VLIBCUnicodeUtf8StrCaseCmp(text, items[mid]);
            // A result of -2 ends the search at once with ~lo.
            if (order == -2) {
                return ~lo;
            }
        } else {
            order = std::strcmp(text, items[mid]);
        }
        if (order == 0) {
            return mid;
        }
        if (order > 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Not found: e.g. ~2 = -3 when the text belongs before item 2; a caller gets the position back
    // with ~result.
    return ~lo;
}
