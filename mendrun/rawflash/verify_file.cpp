/*
 * Compares a source file with a device, cbChunk bytes at a time, from the start of both. Each
 * chunk read from the source is matched by exactly as many bytes read from the device through
 * ReadFull and compared with memcmp. It is then added both to a local total and to the shared
 * gu64UpdtProgress before UpdtPatchProgressWrite is called. The answer is 0 only when every byte
 * matched and the source held exactly cbExpected bytes; otherwise it is -1.
 */
#include "patch_info.h"
#include "rawflash_internal.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

int UPDTVerifyFile(const char *szSrc, const char *szDevice, uint64_t cbExpected, uint32_t cbChunk)
{
    // A zero chunk would make read return 0 at once, ending the loop with nothing compared.
    if (szSrc == nullptr || szDevice == nullptr || cbChunk == 0 || cbExpected == 0)
        return -1;
    VLIBFd src(open(szSrc, O_RDONLY | O_CLOEXEC));
    if (src.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                           szSrc, errno, strerror(errno));
        return -1;
    }
    VLIBFd dev(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (dev.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                           szDevice, errno, strerror(errno));
        return -1;
    }
    // Both buffers go back to free on every return, including the early ones below.
    std::unique_ptr<uint8_t, decltype(&free)> bufSrc(static_cast<uint8_t *>(malloc(cbChunk)), &free);
    std::unique_ptr<uint8_t, decltype(&free)> bufDev(static_cast<uint8_t *>(malloc(cbChunk)), &free);
    if (!bufSrc || !bufDev) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", __FILE_NAME__, __LINE__,
                           __func__, static_cast<ssize_t>(cbChunk), errno, strerror(errno));
        return -1;
    }
    uint64_t cbVerified = 0;
    for (;;) {
        errno = 0;
        // The source may return fewer than cbChunk bytes; the device read then takes just n. For
        // example, with cbChunk 131072 and a 200000-byte source, the reads are 131072 and then
        // 68928 bytes, so both files stay at the same offset.
        ssize_t n = read(src.get(), bufSrc.get(), cbChunk);
        if (n == 0)
            break;
        if (n < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__,
                               __func__, szSrc, errno, strerror(errno));
            return -1;
        }
        // ReadFull returns less than n only when the device ends first.
        if (updt::ReadFull(dev.get(), bufDev.get(), static_cast<uint64_t>(n)) != static_cast<int64_t>(n)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__,
                               __func__, szDevice, errno, strerror(errno));
            return -1;
        }
        if (memcmp(bufSrc.get(), bufDev.get(), static_cast<size_t>(n)) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) [%s] and [%s] differ in the %zd bytes at offset %lld.",
                               __FILE_NAME__, __LINE__, __func__, szSrc, szDevice, n,
                               static_cast<long long>(cbVerified));
            return -1;
        }
        cbVerified += static_cast<uint64_t>(n);
        // Progress grows chunk by chunk, so a later mismatch leaves the earlier chunks counted.
        gu64UpdtProgress += static_cast<uint64_t>(n);
        UpdtPatchProgressWrite();
    }
    // Only a comparison of the whole image verifies it.
    if (cbVerified != cbExpected) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.",
                           __FILE_NAME__, __LINE__, __func__, szSrc, static_cast<long long>(cbVerified),
                           static_cast<long long>(cbExpected), errno, strerror(errno));
        return -1;
    }
    return 0;
}
