#include <cstdlib>
#include <cstring>

#include "text_internal.h"

namespace {

using Compare = int (*)(const void *, const void *);

// A stable merge sort that only ever asks "is b before a", so a comparator that is not a strict
// weak ordering (the case-insensitive one answers -2 on bad UTF-8) can give an odd order but never
// make the sort read or write outside the array, as qsort and std::sort may.
void MergeSort(char **items, char **scratch, int32_t n, Compare before)
{
    if (n < 2) {
        return;
    }
    int32_t half = n / 2;
    MergeSort(items, scratch, half, before);
    MergeSort(items + half, scratch, n - half, before);
    int32_t i = 0;
    int32_t j = half;
    int32_t out = 0;
    while (i < half && j < n) {
        scratch[out++] = before(&items[j], &items[i]) < 0 ? items[j++] : items[i++];
    }
    while (i < half) {
        scratch[out++] = items[i++];
    }
    while (j < n) {
        scratch[out++] = items[j++];
    }
    std::memcpy(items, scratch, static_cast<size_t>(n) * sizeof(char *));
}

// Without memory for the merge: binary insertion, bounded the same way.
void InsertionSort(char **items, int32_t n, Compare before)
{
    for (int32_t k = 1; k < n; ++k) {
        char *item = items[k];
        int32_t lo = 0;
        int32_t hi = k;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (before(&item, &items[mid]) < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        std::memmove(items + lo + 1, items + lo, static_cast<size_t>(k - lo) * sizeof(char *));
        items[lo] = item;
    }
}

} // namespace

void VLIBCSzListSortModeSet(VLIBSzList *list, int32_t mode)
{
    if (list == nullptr) {
        return;
    }
    // Only an unsorted list is sorted; switching between the sorted modes keeps the order it has.
    if (list->sortMode == VLIB_SZLIST_SORT_NONE &&
        (mode & (VLIB_SZLIST_SORT_STRCMP | VLIB_SZLIST_SORT_CASE))) {
        VLIBCSzListCompact(list);
        Compare before = (mode & VLIB_SZLIST_SORT_STRCMP) ? VLIBCSzListStrCmp : VLIBCSzListStrCaseCmp;
        char **items = vlibc::ListItems(list);
        auto *scratch =
            static_cast<char **>(std::malloc(static_cast<size_t>(list->nItem) * sizeof(char *) + 1));
        if (scratch != nullptr) {
            MergeSort(items, scratch, list->nItem, before);
            std::free(scratch);
        } else {
            InsertionSort(items, list->nItem, before);
        }
    }
    list->sortMode = mode;
}
