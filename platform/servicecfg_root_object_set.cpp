#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_internal.h"

namespace {
constexpr int32_t kPathSize = 4095;

// Removes the temporary file unless it was moved into place, and closes its descriptor.
class TempFile {
  public:
    TempFile(const char *szPath, int fd) : path_(szPath), fd_(fd) {}
    ~TempFile()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!kept_) {
            (void)unlink(path_);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int Fd() const { return fd_; }
    void Keep() { kept_ = true; }

  private:
    const char *path_;
    int fd_;
    bool kept_ = false;
};

// The directory part of the path (dirname(3) works on its own copy); false without memory.
bool DirPart(const char *szPath, std::string *pDir)
{
    char *szCopy = strdup(szPath);
    if (szCopy == nullptr) {
        return false;
    }
    *pDir = dirname(szCopy);
    std::free(szCopy);
    return true;
}
} // namespace

int32_t ServiceCfgObjectWrite(const char *szPath, json_object *pObj)
{
    if (szPath == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szPath");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pObj == nullptr) {
        VEXA_LOG_BAD_ARG("NULL != pObj");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string dir;
    if (!DirPart(szPath, &dir)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d faild to get dir path [%s]", __FILE_NAME__, __LINE__, szPath);
        return -1;
    }
    if (VEXAFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d VEXAFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", __FILE_NAME__,
                           __LINE__, dir.c_str(), VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }

    // Where others can put names beside the file, a file another user made (or one others may
    // write, or that has a second name) is neither replaced nor taken for the configuration.
    struct stat st {};
    if (VLIBCFileDirWritableByOthers(szPath) == 1 && lstat(szPath, &st) == 0 &&
        VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        VLIBCSyslogEscaped(
            LOG_ERR,
            "%s:%d %s in a directory others can write is not a file of root's that only root may write, "
            "with one name (%s): not replaced",
            __FILE_NAME__, __LINE__, szPath, VLIBCFileStatReason(&st, VLIBC_TRUST_ROOT, szWhy, sizeof szWhy));
        VEXA_ERR(VLIB_ERR_OPEN);
        return -1;
    }

    char szTemp[kPathSize] = {};
    const int len = std::snprintf(szTemp, sizeof szTemp, "%s.XXXXXX", szPath);
    if (len < 0 || static_cast<size_t>(len) >= sizeof szTemp) {
        VEXA_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    const int fd = mkstemp(szTemp);
    if (fd < 0) {
        VEXA_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    TempFile temp(szTemp, fd);
    // Written through the descriptor mkstemp made: the temporary name is not opened a second time.
    if (json_object_to_fd(temp.Fd(), pObj, JSON_C_TO_STRING_PRETTY) != 0 || fsync(temp.Fd()) != 0) {
        VEXA_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    // The mode is set before the file is moved into place, so the configuration is never seen
    // with the temporary file's private mode.
    if (fchmod(temp.Fd(), 0644) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to chmod [%s]. errno=%m", __FILE_NAME__, __LINE__, szPath);
        return -1;
    }
    if (rename(szTemp, szPath) != 0) {
        VEXA_ERR(VLIB_ERR_RENAME);
        return -1;
    }
    temp.Keep();
    // The new name is an entry of the directory: until that is on disk too, a power cut after the
    // answer may bring the old configuration back.
    if (VLIBCDirFlush(dir.c_str()) != 0) {
        VEXA_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

int32_t ServiceCfgRootObjectSet(const char *szService, json_object *pObj, ServiceCfgLayer layer)
{
    char szPath[kPathSize] = {};
    if (ServiceCfgConfigPathGet(layer, szService, szPath, sizeof szPath) != 0) {
        return -1;
    }
    return ServiceCfgObjectWrite(szPath, pObj);
}
