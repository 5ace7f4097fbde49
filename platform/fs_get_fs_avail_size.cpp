#include <sys/statfs.h>
#include <syslog.h>

#include "platform_internal.h"

uint64_t FSGetFSAvailSize(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d)bad parameter", __FILE_NAME__, __LINE__);
        return 0;
    }
    struct statfs64 st {};
    if (statfs64(szPath, &st) != 0) {
        return 0;
    }
    // The block size is a signed 32-bit value on every target; the product is taken in 64 bits.
    const int64_t blockSize = static_cast<int32_t>(st.f_bsize);
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(blockSize);
}
