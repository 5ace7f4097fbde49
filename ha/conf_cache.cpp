#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "conf_internal.h"

namespace ha {

ConfCache ConfCacheCheck()
{
    struct stat st {};
    if (lstat(HA_CONF_CACHE_PATH, &st) != 0 && errno == ENOENT) {
        return ConfCache::kNone;
    }
    // The cache belongs to whoever runs: root's, or this user's own, by the shared rule for files in
    // /tmp. A status that cannot be read leaves st empty, which no rule trusts.
    if (VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) == 1) {
        return ConfCache::kOwn;
    }
    // Every configuration read passes here: one message says it all.
    static bool s_fLogged = false;
    if (!s_fLogged) {
        s_fLogged = true;
        HA_WARN("Ignored %s: not a regular file of this user that only it may write", HA_CONF_CACHE_PATH);
    }
    return ConfCache::kForeign;
}

int32_t ConfCacheSet(const char *szKey, const char *szValue, const char *format)
{
    // A cache this process does not trust is not given our values, but it cannot be left either:
    // whoever keeps it would go on reading its older values. It goes, as after a batch commit, and a
    // cache of our own takes its place.
    if (ConfCacheCheck() == ConfCache::kForeign && unlink(HA_CONF_CACHE_PATH) != 0 && errno != ENOENT) {
        return -1;
    }
    PrivateFile cache(HA_CONF_CACHE_PATH);
    // Looked at once the file is there: a cache of ours cannot be replaced by others in sticky /tmp.
    // One planted again since the removal is left to the next write.
    if (ConfCacheCheck() != ConfCache::kOwn) {
        return -1;
    }
    if (VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, szKey, szValue, format) != 1) {
        return -1;
    }
    cache.Keep();
    return 1;
}

} // namespace ha
