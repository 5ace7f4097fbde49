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

// Reads the next blank-separated word into sz (16 bytes): 1 when read, 0 when there is none, -1
// when it runs on past the 15 characters read. A word cut there is not the tool's answer: the
// first digits of a longer size would pass for a size of their own.
int ReadWord(FILE *fp, char *sz)
{
    if (fscanf(fp, "%15s", sz) != 1) {
        sz[0] = '\0';
        return 0;
    }
    const int ch = fgetc(fp);
    return ch == EOF || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' ? 1 : -1;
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
        VLIBCSyslogEscaped(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    int rc = ReadWord(fp, szCrc);
    if (rc == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to get checksum, err=%m", __FILE_NAME__, __LINE__);
    } else if (rc > 0 && (rc = ReadWord(fp, szSize)) == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to get file size, err=%m", __FILE_NAME__, __LINE__);
    }
    const int status = VLIBCProcPclose(fp);
    // Only a whole answer is a value: a cksum that could not read the file (a read fault) or was
    // ended by a signal prints nothing, or not a CRC and a size, and an empty, broken or cut text
    // compared with another would count as a difference. The texts stay as read, for the log.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || rc <= 0 ||
        !IsDecimal(szCrc, UINT32_MAX) || !IsDecimal(szSize, UINT64_MAX)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d no checksum of %s (status %d, crc [%s], size [%s])", __FILE_NAME__,
                           __LINE__, szPath, status, szCrc, szSize);
        return -1;
    }
    return 0;
}
