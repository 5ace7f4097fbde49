// The mounted internal and expansion-unit volumes, sorted by number.
#include <syslog.h>

#include "platform_internal.h"

VOLUME_INFO *VolumeMountVolInfoEnum(int32_t firstOnly, uint32_t flags)
{
    int32_t mask = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
    VOLUME_TABLE_ROW *pRows = nullptr;
    if (VolumeTableEnum(&pRows, {VolumeLocationFilter, &mask}) < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
        VEXA_ERR(VLIB_ERR_VOLUME_TABLE);
        return nullptr;
    }
    VOLUME_INFO *pList = nullptr;
    if (VolumeInfoListFromTable(&pList, pRows, firstOnly, flags) < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__,
                           __LINE__);
        VEXA_ERR(VLIB_ERR_VOLUME_LIST);
        VolumeTableRowListFree(pRows);
        return nullptr;
    }
    pList = VolumeInfoListSort(pList);
    // An empty listing with code 0 tells callers that no volume qualified, not that the listing
    // failed.
    VEXA_ERR(0);
    VolumeTableRowListFree(pRows);
    return pList;
}
