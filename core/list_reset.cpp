/*
 * Empties the list by reinitialising its block at the same size, keeping the sort mode.
 */
#include "text_internal.h"

void VLIBCSzListReset(VLIBSzList *list)
{
    if (list == nullptr) {
        return;
    }
    int32_t mode = list->sortMode;
    vlibc::ListInit(list, list->cbSize);
    list->sortMode = mode;
}
