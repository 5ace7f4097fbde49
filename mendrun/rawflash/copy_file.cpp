/*
 * Copies an image file onto a flash device in chunks of cbChunk bytes, adding each chunk to the
 * shared counter gu64UpdtProgress and publishing it after every write. The copy fails unless
 * exactly cbExpected bytes went through. Every failure is logged and returns -1; success returns
 * 0.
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

int UPDTCopyFile(const char *szSrc, const char *szDevice, uint64_t cbExpected, uint32_t cbChunk)
{
    // Zero sizes are refused up front; with a cbChunk of 0, every read would return 0 and the loop
    // would end before copying anything.
    if (szSrc == nullptr || szDevice == nullptr || cbChunk == 0 || cbExpected == 0)
        return -1;
    // Descriptor 0 is a valid one when standard input was closed.
    VLIBFd src(open(szSrc, O_RDONLY | O_CLOEXEC));
    if (src.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                           szSrc, errno, strerror(errno));
        return -1;
    }
    VLIBFd dev(open(szDevice, O_WRONLY | O_CLOEXEC));
    if (dev.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                           szDevice, errno, strerror(errno));
        return -1;
    }
    // The buffer is freed by its unique_ptr on every return below.
    std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t *>(malloc(cbChunk)), &free);
    if (!buf) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", __FILE_NAME__, __LINE__,
                           __func__, static_cast<ssize_t>(cbChunk), errno, strerror(errno));
        return -1;
    }
    uint64_t cbCopied = 0;
    for (;;) {
        // Cleared so that the size-mismatch log after a clean end of file shows 0 rather than an
        // errno left by an earlier call.
        errno = 0;
        ssize_t n = read(src.get(), buf.get(), cbChunk);
        if (n == 0)
            break;
        if (n < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__,
                               __func__, szSrc, errno, strerror(errno));
            return -1;
        }
        // A short write counts as a failure: the rest of that chunk is not written again.
        if (write(dev.get(), buf.get(), static_cast<size_t>(n)) != n) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__,
                               __func__, szDevice, errno, strerror(errno));
            return -1;
        }
        cbCopied += static_cast<uint64_t>(n);
        // One unit of progress for each byte copied, on top of the erase units that TryRow adds.
        gu64UpdtProgress += static_cast<uint64_t>(n);
        UpdtPatchProgressWrite();
    }
    // An image that changed under us is not the image that was measured: the attempt fails.
    if (cbCopied != cbExpected) {
        // Shorter and longer inputs both fail: with 8192 expected and 12288 read, the copy has
        // already written all 12288 bytes before returning -1.
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.",
                           __FILE_NAME__, __LINE__, __func__, szSrc, static_cast<long long>(cbCopied),
                           static_cast<long long>(cbExpected), errno, strerror(errno));
        return -1;
    }
    return 0;
}
