#include "patch_info.h"
#include "rawflash_internal.h"

#include <syslog.h>

#include <string>

int UPDTResetPartitionWindows(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    for (int32_t i = 0; i < cEntries; ++i) {
        const std::string name = updt::RecordName(pEntries[i].name);
        // No device shows a record the table does not name: there is no window to set back. The
        // backup still refuses such a record; a group update never reads it.
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr)
            continue;
        if (VEXAMTDModifyPartitionSize(szDevice, pEntries[i].flash_base, pEntries[i].size) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
    }
    return 0;
}
