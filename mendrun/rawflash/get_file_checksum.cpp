#include "core.h"
#include "patch_info.h"

#include <syslog.h>

#include <cstdio>

int UPDTGetFileChecksum(const char *szPath, char *szCrc, char *szSize)
{
    if (szPath == nullptr || szCrc == nullptr || szSize == nullptr)
        return -1;
    szCrc[0] = '\0';
    szSize[0] = '\0';
    // An argument vector: the path never passes through a shell.
    FILE *fp = VLIBCProcPopen("/usr/bin/cksum", "r", "--", szPath, nullptr);
    if (fp == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    if (fscanf(fp, "%15s", szCrc) != 1) {
        szCrc[0] = '\0';
        syslog(LOG_ERR, "%s:%d Fail to get checksum, err=%m", __FILE_NAME__, __LINE__);
    } else if (fscanf(fp, "%15s", szSize) != 1) {
        szSize[0] = '\0';
        syslog(LOG_ERR, "%s:%d Fail to get file size, err=%m", __FILE_NAME__, __LINE__);
    }
    VLIBCProcPclose(fp);
    return 0;
}
