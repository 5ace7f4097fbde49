/*
 * Checks that a device holds the same bytes as a source image by reading both in chunks of cbChunk
 * and comparing each pair. It fails on any open, allocation or read error, on the first differing
 * chunk, or when the source's length differs from cbExpected. After each matching chunk it adds
 * that chunk's length to gu64UpdtProgress and calls UpdtPatchProgressWrite.
 */
#include "patch_info.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Owns one descriptor and closes it when it goes out of scope, so each early return below releases
// both files; -1 means nothing was opened.
struct Closer {
    int fd = -1;
    ~Closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads until cb bytes arrived or the device ends.
ssize_t ReadFull(int fd, uint8_t *p, size_t cb)
{
    size_t done = 0;
    while (done < cb) {
        // A device may return fewer bytes than asked, so the loop asks again for the rest,
        // starting where the last read stopped.
        ssize_t n = read(fd, p + done, cb - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // The device ended early, so fewer than cb bytes come back; the caller sees a count other
        // than n and fails.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

int UPDTVerifyFile(const char *szSrc, const char *szDevice, uint64_t cbExpected, uint32_t cbChunk)
{
    // A zero expected size is refused outright, rather than being met by an empty source.
    if (szSrc == nullptr || szDevice == nullptr || cbChunk == 0 || cbExpected == 0)
        return -1;
    Closer src, dev;
    src.fd = open(szSrc, O_RDONLY | O_CLOEXEC);
    if (src.fd < 0) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__, szSrc,
               errno, strerror(errno));
        return -1;
    }
    dev.fd = open(szDevice, O_RDONLY | O_CLOEXEC);
    if (dev.fd < 0) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__, szDevice,
               errno, strerror(errno));
        return -1;
    }
    std::unique_ptr<uint8_t, decltype(&free)> bufSrc(static_cast<uint8_t *>(malloc(cbChunk)), &free);
    std::unique_ptr<uint8_t, decltype(&free)> bufDev(static_cast<uint8_t *>(malloc(cbChunk)), &free);
    if (!bufSrc || !bufDev) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
               static_cast<ssize_t>(cbChunk), errno, strerror(errno));
        return -1;
    }
    uint64_t cbVerified = 0;
    for (;;) {
        errno = 0;
        // The device is read for exactly the n bytes the source gave, so both stay at offset
        // cbVerified. For example, a 10000-byte source with a cbChunk of 4096 compares 4096, 4096
        // and then 1808 bytes.
        ssize_t n = read(src.fd, bufSrc.get(), cbChunk);
        if (n == 0)
            break;
        if (n < 0) {
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                   szSrc, errno, strerror(errno));
            return -1;
        }
        if (ReadFull(dev.fd, bufDev.get(), static_cast<size_t>(n)) != n) {
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, __func__,
                   szDevice, errno, strerror(errno));
            return -1;
        }
        if (memcmp(bufSrc.get(), bufDev.get(), static_cast<size_t>(n)) != 0) {
            syslog(LOG_ERR, "%s:%d(%s) [%s] and [%s] differ in the %zd bytes at offset %lld.", __FILE_NAME__,
                   __LINE__, __func__, szSrc, szDevice, n, static_cast<long long>(cbVerified));
            return -1;
        }
        cbVerified += static_cast<uint64_t>(n);
        gu64UpdtProgress += static_cast<uint64_t>(n);
        UpdtPatchProgressWrite();
    }
    // Only a comparison of the whole image verifies it.
    if (cbVerified != cbExpected) {
        // Bytes the device holds past the source's end are never read, so a partition larger than
        // its image still verifies.
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.",
               __FILE_NAME__, __LINE__, __func__, szSrc, static_cast<long long>(cbVerified),
               static_cast<long long>(cbExpected), errno, strerror(errno));
        return -1;
    }
    return 0;
}
