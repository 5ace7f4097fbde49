#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core.h"
#include "post_actions.h"
#include "private_dir.h"

namespace {

// The six characters mkdtemp and mkostemp would use.
std::string RandomSuffix()
{
    static constexpr char kszChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random bytes, other ones each time: a name that is taken is only
        // tried again.
        static uint32_t seed = static_cast<uint32_t>(getpid());
        for (uint8_t &b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
    }
    std::string suffix;
    for (const uint8_t b : bytes) {
        suffix += kszChars[b % (sizeof kszChars - 1)];
    }
    return suffix;
}

// One rename(2) that never replaces what stands at szTo (where the kernel or the file system has no
// no-replace flag, the test and the rename as two steps, in a folder only root may name things in).
bool RenameNoReplace(const char *szFrom, const char *szTo)
{
    if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
    struct stat st {};
    if (lstat(szTo, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(szFrom, szTo) == 0;
}

} // namespace

std::string UpdtTakeAside(const std::string &path)
{
    const std::string dir = VLIBCPathDirPart(path);
    // Another name of the same form standing there is never replaced: another one is drawn.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = dir + "/" + kszUpdtPrivatePrefix + RandomSuffix();
        if (RenameNoReplace(path.c_str(), aside.c_str())) {
            return aside;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}
