/*
 * Reads a service's merged configuration and appends the strings under the info-table row's key
 * for one type bit, found inside the row's parent member when it names one, to the caller's
 * allocated list.
 */
#include "platform_internal.h"

int32_t ServiceCfgConfigInfoGet(const char *szService, uint32_t type, VLIBSzList **ppList)
{
    if (szService == nullptr || ppList == nullptr || *ppList == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const ServiceCfgInfoTable *pRow = vexa::ServiceCfgInfoRow(type);
    if (pRow == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const vexa::JsonPtr pRoot(ServiceCfgRootObjectGet(szService));
    if (!pRoot) {
        return -1;
    }
    if (!json_object_is_type(pRoot.get(), json_type_object)) {
        VEXA_ERR(VLIB_ERR_JSON);
        return -1;
    }
    json_object *pParent = pRoot.get();
    if (pRow->szParentKey != nullptr) {
        if (!json_object_object_get_ex(pRoot.get(), pRow->szParentKey, &pParent)) {
            // A missing parent member is no error: the list stays as it was.
            return 0;
        }
        if (!json_object_is_type(pParent, json_type_object)) {
            VEXA_ERR(VLIB_ERR_JSON);
            return -1;
        }
    }
    // ServiceCfgListGetFromArray returns the item count, so only its failure is passed on.
    return ServiceCfgListGetFromArray(pParent, pRow->szKey, ppList) < 0 ? -1 : 0;
}
