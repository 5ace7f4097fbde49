// The mounted volumes of the locations a mask selects: internal and expansion-unit ones first
// (sorted), then USB and eSATA ones in table order.
#include <syslog.h>

#include "platform_internal.h"

VOLUME_INFO *VolumeMountVolAllEnum(int32_t firstOnly, int32_t locMask, uint32_t flags)
{
    VOLUME_INFO *pList = nullptr;
    if (locMask == 0 || (locMask & (VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT))) {
        pList = VolumeMountVolInfoEnum(firstOnly, flags);
    }
    int32_t externalMask = locMask & (VOLUME_LOC_USB | VOLUME_LOC_ESATA);
    if (externalMask != 0) {
        VOLUME_TABLE_ROW *pRows = nullptr;
        if (VolumeTableEnum(&pRows, {VolumeLocationFilter, &externalMask}) < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
        } else if (VolumeInfoListFromTable(&pList, pRows, firstOnly, 0) < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__,
                               __LINE__);
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
        }
        VolumeTableRowListFree(pRows);
    }
    return pList;
}
