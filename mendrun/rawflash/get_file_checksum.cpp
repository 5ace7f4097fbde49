#include "core.h"
#include "patch_info.h"

#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A decimal number of at most u64Max, as cksum prints its CRC and its byte count.
bool IsDecimal(const char *sz, uint64_t u64Max)
{
    const size_t cch = strlen(sz);
    if (cch == 0 || cch > 20 || strspn(sz, "0123456789") != cch)
        return false;
    errno = 0;
    const unsigned long long ull = strtoull(sz, nullptr, 10);
    return errno == 0 && ull <= u64Max;
}

} // namespace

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
    const int status = VLIBCProcPclose(fp);
    // Only a whole answer is a value: a cksum that could not read the file (a read fault) or was
    // ended by a signal prints nothing, or not a CRC and a size, and an empty or broken text
    // compared with another would count as a difference. The texts stay as read, for the log.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !IsDecimal(szCrc, UINT32_MAX) ||
        !IsDecimal(szSize, UINT64_MAX)) {
        syslog(LOG_ERR, "%s:%d no checksum of %s (status %d, crc [%s], size [%s])", __FILE_NAME__, __LINE__,
               szPath, status, szCrc, szSize);
        return -1;
    }
    return 0;
}
