#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core_internal.h"

namespace {

// Removes the private file unless it took its name.
class PrivateName {
  public:
    explicit PrivateName(std::string path) : path_(std::move(path)) {}
    ~PrivateName()
    {
        if (!taken_) {
            unlink(path_.c_str());
        }
    }
    PrivateName(const PrivateName &) = delete;
    PrivateName &operator=(const PrivateName &) = delete;
    const char *c_str() const { return path_.c_str(); }
    void Taken() { taken_ = true; }

  private:
    std::string path_;
    bool taken_ = false;
};

bool WriteAll(int fd, const char *pBuf, size_t cb)
{
    while (cb > 0) {
        const ssize_t n = write(fd, pBuf, cb);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        pBuf += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// 0, or the failure code.
uint32_t CopyBytes(int from, int to)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = read(from, buf, sizeof buf);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return VLIB_ERR_READ;
        }
        if (!WriteAll(to, buf, static_cast<size_t>(n))) {
            return VLIB_ERR_WRITE;
        }
    }
}

} // namespace

int32_t VLIBCFileCopyReplace(const char *szSrc, const char *szDst, const struct stat *pAttr)
{
    if (szDst == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCFileCopyReplaceVia(szSrc, szDst, (std::string(szDst) + ".XXXXXX").c_str(), pAttr);
}

int32_t VLIBCFileCopyReplaceVia(const char *szSrc, const char *szDst, const char *szTemplate,
                                const struct stat *pAttr)
{
    if (szSrc == nullptr || szDst == nullptr || szTemplate == nullptr || pAttr == nullptr ||
        szDst[0] == '\0') {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBFd src(open(szSrc, O_RDONLY | O_CLOEXEC));
    if (!src) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    // A private name beside the target: on its file system, so the rename is one step, and a name
    // nobody else can have put there first.
    std::string tmp = szTemplate;
    VLIBFd out(mkostemp(tmp.data(), O_CLOEXEC));
    if (!out) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    PrivateName name(std::move(tmp));
    if (const uint32_t code = CopyBytes(src.get(), out.get()); code != 0) {
        VLIBC_ERR(code);
        return -1;
    }
    // The owner first: a change of owner clears the set-id bits that the mode may then set. The
    // flush comes before the rename, so a power cut never finds the name on a file whose bytes were
    // never written.
    if (fchown(out.get(), pAttr->st_uid, pAttr->st_gid) != 0 ||
        fchmod(out.get(), pAttr->st_mode & 07777) != 0 || fsync(out.get()) != 0 ||
        close(out.release()) != 0) {
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    if (rename(name.c_str(), szDst) != 0) {
        VLIBC_ERR(VLIB_ERR_RENAME);
        return -1;
    }
    name.Taken();
    // The rename is an entry of the directory: until the directory is on disk too, a power cut may
    // bring back the old name.
    if (VLIBCDirFlush(VLIBCPathDirPart(szDst).c_str()) != 0) {
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
