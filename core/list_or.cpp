#include <cstring>

#include "core/unicode.h"
#include "text_internal.h"

namespace {

bool IsSorted(int32_t mode)
{
    return mode == VLIB_SZLIST_SORT_STRCMP || mode == VLIB_SZLIST_SORT_CASE;
}

// Looks text up the way a list of the given sort mode compares: without regard to case for the
// case-insensitive mode, by strcmp otherwise.
int32_t FindBy(const VLIBSzList *list, int32_t sortMode, const char *text)
{
    return sortMode == VLIB_SZLIST_SORT_CASE ? VLIBCSzListCaseFind(list, text) : VLIBCSzListFind(list, text);
}

// Appends every item of from that is not a filler.
bool AppendAll(VLIBSzList **ppTo, const VLIBSzList *from)
{
    char *const *items = vlibc::ListItems(from);
    for (int32_t i = 0; i < from->nItem; ++i) {
        if (!vlibc::ListIsFiller(from, items[i]) && VLIBCSzListAppend(ppTo, items[i]) < 0) {
            return false;
        }
    }
    return true;
}

// Both unsorted: the second's items that the first lacks.
bool UnionUnsorted(VLIBSzList **ppResult, const VLIBSzList *first, const VLIBSzList *second, bool inPlace)
{
    if (!inPlace && !AppendAll(ppResult, first)) {
        return false;
    }
    // In place the search covers what was added, so repeats inside the second list come once.
    const VLIBSzList *const *ppSearch = inPlace ? ppResult : &first;
    for (int32_t j = 0; j < second->nItem; ++j) {
        const char *item = vlibc::ListItems(second)[j];
        if (vlibc::ListIsFiller(second, item) || VLIBCSzListFind(*ppSearch, item) >= 0) {
            continue;
        }
        if (VLIBCSzListAppend(ppResult, item) < 0) {
            return false;
        }
    }
    return true;
}

// First unsorted, second sorted: all of the second, with the first's other items; stays unsorted.
bool UnionIntoSorted(VLIBSzList **ppResult, const VLIBSzList *first, const VLIBSzList *second, bool inPlace)
{
    int32_t nFirst = inPlace ? (*ppResult)->nItem : first->nItem;
    if (!AppendAll(ppResult, second)) {
        return false;
    }
    if (inPlace) {
        // Backwards, so removals do not move the items still to be looked at.
        for (int32_t i = nFirst - 1; i >= 0; --i) {
            if (FindBy(second, second->sortMode, VLIBCSzListGet(*ppResult, i)) >= 0) {
                VLIBCSzListRemove(*ppResult, i);
            }
        }
        return true;
    }
    for (int32_t i = 0; i < nFirst; ++i) {
        const char *item = vlibc::ListItems(first)[i];
        if (vlibc::ListIsFiller(first, item) || FindBy(second, second->sortMode, item) >= 0) {
            continue;
        }
        if (VLIBCSzListAppend(ppResult, item) < 0) {
            return false;
        }
    }
    return true;
}

// First sorted, second unsorted: the second's items that the result lacks, found linearly.
bool UnionFromUnsorted(VLIBSzList **ppResult, const VLIBSzList *first, const VLIBSzList *second, bool inPlace)
{
    int32_t mode = first->sortMode;
    if (inPlace) {
        VLIBCSzListSortModeSet(*ppResult, VLIB_SZLIST_SORT_NONE);
    } else if (!AppendAll(ppResult, first)) {
        return false;
    }
    for (int32_t j = 0; j < second->nItem; ++j) {
        const char *item = vlibc::ListItems(second)[j];
        if (vlibc::ListIsFiller(second, item) || FindBy(*ppResult, mode, item) >= 0) {
            continue;
        }
        if (VLIBCSzListAppend(ppResult, item) < 0) {
            return false;
        }
    }
    if (inPlace) {
        VLIBCSzListSortModeSet(*ppResult, mode);
    }
    return true;
}

// Both sorted alike: a merge, the result given the common sort mode at the end.
bool UnionMerge(VLIBSzList **ppResult, const VLIBSzList *first, const VLIBSzList *second, bool inPlace)
{
    int32_t mode = first->sortMode;
    if (inPlace) {
        VLIBCSzListSortModeSet(*ppResult, VLIB_SZLIST_SORT_NONE);
    }
    // In place the first list's items are read from the result, whose block may move as it grows.
    const VLIBSzList *const *ppFirst = inPlace ? ppResult : &first;
    int32_t nFirst = (*ppFirst)->nItem;
    int32_t i = 0;
    int32_t j = 0;
    while (i < nFirst || j < second->nItem) {
        int order;
        if (j >= second->nItem) {
            order = -1;
        } else if (i >= nFirst) {
            order = 1;
        } else {
            const char *a = vlibc::ListItems(*ppFirst)[i];
            const char *b = vlibc::ListItems(second)[j];
            if (mode == VLIB_SZLIST_SORT_CASE) {
                order = VLIBCUnicodeUtf8StrCaseCmp(a, b);
                if (order == -2) {
                    return false;
                }
            } else {
                order = std::strcmp(a, b);
            }
        }
        if (order <= 0) {
            if (!inPlace && VLIBCSzListAppend(ppResult, vlibc::ListItems(first)[i]) < 0) {
                return false;
            }
            ++i;
            if (order == 0) {
                ++j;
            }
        } else {
            if (VLIBCSzListAppend(ppResult, vlibc::ListItems(second)[j]) < 0) {
                return false;
            }
            ++j;
        }
    }
    VLIBCSzListSortModeSet(*ppResult, mode);
    return true;
}

} // namespace

VLIBSzList *VLIBCSzListOr(VLIBSzList **ppFirst, const VLIBSzList *second, uint32_t flags)
{
    if (ppFirst == nullptr || *ppFirst == nullptr || second == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int32_t firstMode = (*ppFirst)->sortMode;
    int32_t secondMode = second->sortMode;
    if (firstMode != secondMode && firstMode != VLIB_SZLIST_SORT_NONE &&
        secondMode != VLIB_SZLIST_SORT_NONE) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    bool inPlace = (flags & VLIB_SZLIST_OR_NEW) == 0;
    const VLIBSzList *first = *ppFirst;
    VLIBSzList *fresh = nullptr;
    VLIBSzList **ppResult = ppFirst;
    if (inPlace) {
        VLIBCSzListCompact(*ppFirst);
    } else {
        uint64_t size =
            static_cast<uint64_t>(first->cbSize - first->cbFree) + (second->cbSize - second->cbFree);
        fresh = VLIBCSzListAlloc(size > vlibc::kListMaxSize ? INT32_MAX : static_cast<int32_t>(size));
        if (fresh == nullptr) {
            return nullptr;
        }
        ppResult = &fresh;
    }

    bool done;
    if (!IsSorted(firstMode) && !IsSorted(secondMode)) {
        done = UnionUnsorted(ppResult, first, second, inPlace);
    } else if (!IsSorted(firstMode)) {
        done = UnionIntoSorted(ppResult, first, second, inPlace);
    } else if (!IsSorted(secondMode)) {
        done = UnionFromUnsorted(ppResult, first, second, inPlace);
    } else {
        done = UnionMerge(ppResult, first, second, inPlace);
    }
    if (!done) {
        VLIBCSzListFree(fresh);
        return nullptr;
    }
    return *ppResult;
}
