/*
 * Appends the string elements of the array under szKey to the caller's allocated list, skipping
 * non-strings and values the list already holds, and returns the list's resulting item count.
 */
#include "platform_internal.h"

int32_t ServiceCfgListGetFromArray(json_object *pObj, const char *szKey, VLIBSzList **ppList)
{
    if (pObj == nullptr || szKey == nullptr || ppList == nullptr || *ppList == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *pArray = nullptr;
    if (!json_object_object_get_ex(pObj, szKey, &pArray) || !json_object_is_type(pArray, json_type_array)) {
        // A missing key, or one that is not an array, adds nothing and returns 0 rather than the
        // list's current count.
        return 0;
    }
    const auto nElem = json_object_array_length(pArray);
    for (decltype(json_object_array_length(pArray)) i = 0; i < nElem; ++i) {
        json_object *pElem = json_object_array_get_idx(pArray, i);
        if (!json_object_is_type(pElem, json_type_string)) {
            continue;
        }
        const char *szValue = json_object_get_string(pElem);
        if (VLIBCSzListFind(*ppList, szValue) >= 0) {
            continue;
        }
        if (VLIBCSzListAppend(ppList, szValue) < 0) {
            return -1;
        }
    }
    return (*ppList)->nItem;
}
