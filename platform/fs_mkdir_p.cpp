/*
 * Creates each directory along a path in turn, in the manner of mkdir -p, working on a private
 * copy of the path. Each separator is briefly replaced by a NUL so the prefix before it can be
 * checked on its own. A missing prefix is made. A prefix that is not a directory is unlinked and
 * made again when replace is nonzero, and is an error otherwise. MaskGuard clears the umask only
 * when a mode is given and puts it back on every return after the copy is made. On stopping,
 * ppszEnd, if given, points into the caller's string at the end of the prefix reached.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform_internal.h"

namespace {
// Lets unique_ptr release the strdup buffer with free rather than delete.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// Clears the file-creation mask for the call when a mode is given, so directories get exactly
// that mode, and puts the caller's mask back on every way out.
class MaskGuard {
  public:
    // When inactive, old_ is a placeholder 0 that the destructor never restores.
    explicit MaskGuard(bool clear) : active_(clear), old_(clear ? umask(0) : 0) {}
    ~MaskGuard()
    {
        if (active_) {
            umask(old_);
        }
    }
    MaskGuard(const MaskGuard &) = delete;
    MaskGuard &operator=(const MaskGuard &) = delete;

  private:
    bool active_;
    mode_t old_;
};

// stat follows links, so a link to a directory counts as a directory here.
bool IsDirectory(const char *szPath)
{
    struct stat st {};
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

int32_t VEXAFSMkdirP(const char *szPath, const char **ppszEnd, int32_t replace, uid_t uid, gid_t gid,
                     mode_t mode)
{
    if (szPath == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szPath");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*szPath == '\0') {
        VEXA_LOG_BAD_ARG("0 != *szPath");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<char, FreeDeleter> copy(strdup(szPath));
    if (!copy) {
        VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *const path = copy.get();

    // A mode of (mode_t)-1 means none was given: directories are made 0777 and the caller's umask
    // trims them.
    const bool useMode = mode != static_cast<mode_t>(-1);
    const mode_t mkdirMode = useMode ? mode : 0777;
    MaskGuard mask(useMode);

    const bool noUid = uid == static_cast<uid_t>(-1);
    const bool noGid = gid == static_cast<gid_t>(-1);
    // Ownership is applied when either id is given; the missing one is filled with the effective
    // id.
    const bool setOwner = !(noUid && noGid);
    const uid_t owner = noUid ? geteuid() : uid;
    const gid_t group = noGid ? getegid() : gid;

    // Skipping a leading slash keeps the first prefix of an absolute path from being the empty
    // string.
    size_t end = path[0] == '/' ? 1 : 0;
    for (;;) {
        const char *slash = std::strchr(path + end, '/');
        end = slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
        const char saved = path[end];
        // For "/a/b": end=1, the slash at index 2 gives prefix "/a" (not last); next, end=4 at the
        // NUL gives "/a/b" (last). A trailing slash also marks last, so "a/" stops after "a".
        const bool last = saved == '\0' || path[end + 1] == '\0';

        path[end] = '\0';
        struct stat st {};
        bool make = false;
        bool fail = false;
        if (stat(path, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                // The unlink result is not checked; if it failed, the following mkdir fails and
                // reports it.
                if (replace != 0) {
                    (void)unlink(path);
                    make = true;
                } else if (last) {
                    // Only the final component may be an existing non-directory reported as
                    // EEXIST; an earlier one blocks the path and is ENOTDIR.
                    errno = EEXIST;
                    VEXA_ERR(VLIB_ERR_NOT_DIRECTORY_EXISTS);
                    fail = true;
                } else {
                    errno = ENOTDIR;
                    VEXA_ERR(VLIB_ERR_PATH_NOT_DIRECTORY);
                    fail = true;
                }
            }
        } else {
            make = true;
        }
        if (make) {
            if (mkdir(path, mkdirMode) == 0) {
                // Only directories made here get the owner; lchown so a link planted in the
                // path meanwhile is not followed.
                if (setOwner) {
                    (void)lchown(path, owner, group);
                }
            } else if (!(errno == EEXIST && IsDirectory(path))) {
                VEXA_ERR(VLIB_ERR_MKDIR);
                fail = true;
            }
        }
        // Restored before the early return so later iterations and strchr see the full path again.
        path[end] = saved;

        // On failure, end is the offset in szPath just past the component that failed.
        if (fail || last) {
            if (ppszEnd != nullptr) {
                *ppszEnd = szPath + end;
            }
            return fail ? -1 : 0;
        }
        // Steps past the slash so the next search starts inside the next component.
        ++end;
    }
}
