/*
 * Maps a partition name, ignoring case, to its device path by scanning gUpdtMtdDevices up to the
 * entry whose szPartName is null. It logs and returns nullptr when no entry matches.
 */
#include "patch_info.h"

#include <strings.h>
#include <syslog.h>

const char *SzUPDTGetDeviceByName(const char *szPartName)
{
    if (szPartName == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    for (const UPDT_MTD_DEVICE *p = gUpdtMtdDevices; p->szPartName != nullptr; ++p) {
        if (strcasecmp(p->szPartName, szPartName) == 0)
            return p->szDevice;
    }
    VLIBCSyslogEscaped(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szPartName);
    return nullptr;
}
