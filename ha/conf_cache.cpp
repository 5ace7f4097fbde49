#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "conf_internal.h"

namespace ha {

namespace {

// Why the cache was not believed: what the open file is, or, when the open itself was refused (a
// link, say), what stands at the name now; else the open's own error.
const char *RefusalReason(int fd, int errOpen, char *szWhy, size_t cbWhy)
{
    struct stat st {};
    const bool known = fd >= 0 ? fstat(fd, &st) == 0 : lstat(HA_CONF_CACHE_PATH, &st) == 0;
    VLIBCFileStatReason(known ? &st : nullptr, VLIBC_TRUST_EFFECTIVE_USER, szWhy, cbWhy);
    if (szWhy[0] == '\0' && fd < 0) {
        std::snprintf(szWhy, cbWhy, "it cannot be opened: %s", std::strerror(errOpen));
    }
    return szWhy;
}

} // namespace

ConfCache ConfCacheOpen(int *pFd)
{
    if (pFd != nullptr) {
        *pFd = -1;
    }
    // One open, not waiting on a FIFO and not through a link, and the open file itself is what is
    // judged: a name swapped in after the look is never the one read.
    const int fd = open(HA_CONF_CACHE_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        return ConfCache::kNone;
    }
    // The cache belongs to whoever runs: root's, or this user's own, by the shared rule for files in
    // /tmp. A link (refused by the open) or a status that cannot be read leaves st empty, which no
    // rule trusts.
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) == 1) {
        if (pFd != nullptr) {
            *pFd = fd;
        } else {
            close(fd);
        }
        return ConfCache::kOwn;
    }
    const int errOpen = errno;
    // Every configuration read passes here: one message says it all, and why, by the same rule the
    // check used (root's or this user's own).
    static bool s_fLogged = false;
    if (!s_fLogged) {
        s_fLogged = true;
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        HA_WARN("Ignored %s: not a regular file of this user that only it may write (%s)", HA_CONF_CACHE_PATH,
                RefusalReason(fd, errOpen, szWhy, sizeof szWhy));
    }
    if (fd >= 0) {
        close(fd);
    }
    return ConfCache::kForeign;
}

int32_t ConfCacheReadKey(const char *szKey, char *szValue)
{
    int fd = -1;
    if (ConfCacheOpen(&fd) != ConfCache::kOwn) {
        return 0;
    }
    std::unique_ptr<FILE, decltype(&fclose)> fp(fdopen(fd, "r"), &fclose);
    if (!fp) {
        close(fd);
        return 0;
    }
    return ConfReadKeyFrom(fp.get(), szKey, szValue);
}

int32_t ConfCacheSet(const char *szKey, const char *szValue, const char *format)
{
    // A cache this process does not trust is not given our values, but it cannot be left either:
    // whoever keeps it would go on reading its older values. It goes, as after a batch commit, and a
    // cache of our own takes its place. What cannot be removed (a directory, say) stays where it is:
    // no reader believes it, so every read takes the configuration file, which already holds the
    // value; the cache is only a copy, and its absence fails no write.
    if (ConfCacheOpen(nullptr) == ConfCache::kForeign && unlink(HA_CONF_CACHE_PATH) != 0 && errno != ENOENT) {
        return 0;
    }
    PrivateFile cache(HA_CONF_CACHE_PATH);
    // Looked at once the file is there: a cache of ours cannot be replaced by others in sticky /tmp.
    // One planted again since the removal is left to the next write, and believed by nobody
    // meanwhile. A create that met a name, which is gone again by this look, lost to a plant just
    // as surely: there is no cache of ours, so nobody reads an older value and the configuration
    // file answers. Only a create that failed otherwise (no room) is the cache's failure.
    switch (ConfCacheOpen(nullptr)) {
    case ConfCache::kForeign:
        return 0;
    case ConfCache::kNone:
        return cache.FoundName() ? 0 : -1;
    case ConfCache::kOwn:
        break;
    }
    if (VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, szKey, szValue, format) != 1) {
        // Our cache keeps the older value then, and would answer it once there is room again: it
        // goes, and the configuration file answers every read until a cache is made anew. It is
        // our own in sticky /tmp, so the name is still ours to remove.
        (void)unlink(HA_CONF_CACHE_PATH);
        return -1;
    }
    cache.Keep();
    return 1;
}

} // namespace ha
