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
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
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
    PrivateFile cache(HA_CONF_CACHE_PATH);
    // Looked at once the file is there: a cache of ours cannot be replaced by others in sticky /tmp,
    // and a foreign one is neither read nor given our values.
    switch (ConfCacheCheck()) {
    case ConfCache::kForeign:
        return 0;
    case ConfCache::kNone:
        return -1;
    case ConfCache::kOwn:
        break;
    }
    if (VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, szKey, szValue, format) != 1) {
        return -1;
    }
    cache.Keep();
    return 1;
}

} // namespace ha
