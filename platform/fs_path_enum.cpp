/*
 * Collects mount-point directories from /proc/mounts into a caller's string list. Entries without
 * a directory and aufs mounts are skipped, and the optional filter decides the rest.
 */
#include <mntent.h>
#include <syslog.h>

#include <cstring>

#include "platform_internal.h"

namespace {
// A null filter accepts everything. Otherwise the directory must start with szPrefix, and nonzero
// flags require the options to begin with "ro" or "rw" matching a requested flag.
bool Accepted(const FS_PATH_FILTER *pFilter, const mntent &ent)
{
    if (pFilter == nullptr) {
        return true;
    }
    if (pFilter->szPrefix != nullptr &&
        std::strncmp(ent.mnt_dir, pFilter->szPrefix, std::strlen(pFilter->szPrefix)) != 0) {
        return false;
    }
    if (pFilter->flags != 0) {
        const char *szOpts = ent.mnt_opts != nullptr ? ent.mnt_opts : "";
        const bool ro = std::strncmp(szOpts, "ro", 2) == 0 && (pFilter->flags & FS_PATH_FILTER_RO) != 0;
        const bool rw = std::strncmp(szOpts, "rw", 2) == 0 && (pFilter->flags & FS_PATH_FILTER_RW) != 0;
        return ro || rw;
    }
    return true;
}
} // namespace

int32_t FSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList)
{
    // The list must already exist; append failures are ignored and do not stop the scan.
    if (ppList == nullptr || *ppList == nullptr) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d bad parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    FILE *fp = setmntent("/proc/mounts", "r");
    if (fp == nullptr) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE_NAME__, __LINE__);
        return -1;
    }
    mntent ent{};
    char szBuf[4096];
    // szBuf holds the strings of one entry and is reused, so the path is copied by the append
    // before the next read.
    while (getmntent_r(fp, &ent, szBuf, sizeof szBuf) != nullptr) {
        if (ent.mnt_dir == nullptr || (ent.mnt_type != nullptr && std::strcmp(ent.mnt_type, "aufs") == 0)) {
            continue;
        }
        if (Accepted(pFilter, ent)) {
            (void)VLIBCSzListAppend(ppList, ent.mnt_dir);
        }
    }
    endmntent(fp);
    return 0;
}
