#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ha_internal.h"

namespace {

// The line buffer of getline, which may move it while it grows.
struct LineBuffer {
    char *psz = nullptr;
    size_t cb = 0;
    ~LineBuffer() { std::free(psz); }
    ssize_t Read(FILE *fp) { return getline(&psz, &cb, fp); }
};

// The temporary file until it has replaced the original: removed on every failure.
struct TempFile {
    char szPath[4096] = {};
    FILE *fp = nullptr;
    bool fKeep = false;
    ~TempFile()
    {
        if (fp) {
            fclose(fp);
        }
        if (szPath[0] && !fKeep) {
            unlink(szPath);
        }
    }
};

} // namespace

int32_t HAFilePopLine(const char *path, char *buffer, int32_t size)
{
    if (!path || !buffer || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // Where others can put names, a file that is not this user's (or root's) own, or a link, is
    // neither read nor replaced by our copy of it, nor given our owner and mode.
    std::unique_ptr<FILE, decltype(&fclose)> in(VLIBCFileStreamToBelieve(path, VLIBC_TRUST_EFFECTIVE_USER),
                                                &fclose);
    if (!in) {
        if (errno == EPERM) {
            HA_ERR_SET(VLIB_ERR_OPEN);
        }
        return -1;
    }

    char szTemplate[4096];
    const int cchTemplate = std::snprintf(szTemplate, sizeof(szTemplate), "%s.XXXXXX", path);
    if (cchTemplate < 0 || cchTemplate >= static_cast<int>(sizeof(szTemplate))) {
        HA_ERR_SET(VLIB_ERR_OPEN);
        return -1;
    }
    TempFile tmp;
    const int fd = mkstemp(szTemplate);
    if (fd < 0) {
        HA_ERR_SET(VLIB_ERR_OPEN);
        return -1;
    }
    std::memcpy(tmp.szPath, szTemplate, sizeof(szTemplate));
    tmp.fp = fdopen(fd, "w");
    if (!tmp.fp) {
        close(fd);
        HA_ERR_SET(VLIB_ERR_OPEN);
        return -1;
    }

    LineBuffer line;
    if (line.Read(in.get()) >= 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", line.psz);
    }
    for (ssize_t cch; (cch = line.Read(in.get())) >= 0;) {
        if (std::fwrite(line.psz, 1, static_cast<size_t>(cch), tmp.fp) != static_cast<size_t>(cch)) {
            HA_ERR_SET(VLIB_ERR_WRITE);
            return -1;
        }
    }
    // A read that broke off must not replace the file with a cut copy of the rest.
    if (std::ferror(in.get())) {
        HA_ERR_SET(VLIB_ERR_READ);
        return -1;
    }
    // The rest reaches the disk before it takes the original's place.
    const bool fSynced = std::fflush(tmp.fp) == 0 && fsync(fileno(tmp.fp)) == 0;
    const bool fClosed = std::fclose(tmp.fp) == 0;
    tmp.fp = nullptr;
    if (!fSynced || !fClosed) {
        HA_ERR_SET(VLIB_ERR_WRITE);
        return -1;
    }
    if (std::rename(tmp.szPath, path) != 0) {
        HA_ERR_SET(VLIB_ERR_RENAME);
        return -1;
    }
    tmp.fKeep = true;
    // The popped line is gone for good only once the new name is on disk: a power cut before
    // would hand the same line out again.
    if (VLIBCDirFlush(VLIBCPathDirPart(path).c_str()) != 0) {
        HA_ERR_SET(VLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
