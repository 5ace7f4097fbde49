/*
 * Returns the index of the first directory entry whose name matches szPartName, ignoring case. It
 * returns -1 and logs when either pointer is null or nothing matches; a cEntries of 0 or less also
 * gives -1.
 */
#include "patch_info.h"
#include "rawflash_internal.h"

#include <strings.h>
#include <syslog.h>

int GetIdxByName(const char *szPartName, const FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (szPartName == nullptr || pEntries == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int32_t i = 0; i < cEntries; ++i) {
        // A full 16-byte name carries no NUL: compare the bounded copy.
        if (strcasecmp(updt::RecordName(pEntries[i].name).c_str(), szPartName) == 0)
            return i;
    }
    VLIBCSyslogEscaped(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szPartName);
    return -1;
}
