/*
 * Replaces the item array of one type bit in the single configuration layer the info-table row
 * names. The layer's file object is loaded, the row's key (inside its parent member when there is
 * one) is deleted and, when pList has items, rebuilt as a string array. The whole layer object is
 * then written back through ServiceCfgRootObjectSet.
 */
#include "platform_internal.h"

int32_t ServiceCfgConfigInfoSet(const char *szService, uint32_t type, VLIBSzList *pList)
{
    if (szService == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const ServiceCfgInfoTable *pRow = vexa::ServiceCfgInfoRow(type);
    if (pRow == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the row's own layer is edited, so the other layers' members are not copied into it.
    const vexa::JsonPtr pLayer(ServiceCfgLayerObjectGet(szService, pRow->layer));
    if (!pLayer) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to get json object for set service config info",
                           __FILE_NAME__, __LINE__);
        return -1;
    }
    if (!json_object_is_type(pLayer.get(), json_type_object)) {
        VEXA_ERR(VLIB_ERR_JSON);
        return -1;
    }
    json_object *pParent = pLayer.get();
    if (pRow->szParentKey != nullptr) {
        if (!json_object_object_get_ex(pLayer.get(), pRow->szParentKey, &pParent) ||
            !json_object_is_type(pParent, json_type_object)) {
            // A parent that is missing or is not an object is replaced by a new empty object, and
            // the old value is dropped.
            json_object_object_del(pLayer.get(), pRow->szParentKey);
            vexa::JsonPtr pNew(json_object_new_object());
            if (!pNew || json_object_object_add(pLayer.get(), pRow->szParentKey, pNew.get()) != 0) {
                VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            // The layer now holds the new object's reference; releasing hands it over, and pParent
            // stays valid while pLayer lives.
            pParent = pNew.release();
        }
    }
    json_object_object_del(pParent, pRow->szKey);
    // A null or empty list leaves the key deleted, so the items are cleared rather than stored as
    // an empty array.
    if (pList != nullptr && pList->nItem > 0) {
        vexa::JsonPtr pArray(json_object_new_array());
        if (!pArray) {
            VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (int32_t i = 0; i < pList->nItem; ++i) {
            const char *szItem = VLIBCSzListGet(pList, i);
            // Null items become empty strings, so the array keeps the list's positions.
            json_object *pString = json_object_new_string(szItem != nullptr ? szItem : "");
            if (pString == nullptr || json_object_array_add(pArray.get(), pString) != 0) {
                // After a failed add the string is still owned here; json_object_put accepts NULL,
                // so a failed allocation also lands here.
                json_object_put(pString);
                VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
        if (json_object_object_add(pParent, pRow->szKey, pArray.get()) != 0) {
            VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        (void)pArray.release();
    }
    return ServiceCfgRootObjectSet(szService, pLayer.get(), pRow->layer);
}
