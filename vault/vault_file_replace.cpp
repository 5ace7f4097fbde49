#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vault_internal.h"

namespace vexa::vault {
namespace {

// The temporary file, removed unless it was renamed into place.
class TempFile {
  public:
    explicit TempFile(const char *szTemplate) { std::strncpy(szPath_, szTemplate, sizeof szPath_ - 1); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (created_ && !renamed_)
            unlink(szPath_);
    }
    bool Create()
    {
        fd_ = mkostemp(szPath_, O_CLOEXEC | O_NOFOLLOW | O_SYNC);
        created_ = fd_ >= 0;
        return created_;
    }
    int Fd() const { return fd_; }
    int Close()
    {
        int rc = close(fd_);
        fd_ = -1;
        return rc;
    }
    const char *Path() const { return szPath_; }
    void Renamed() { renamed_ = true; }

  private:
    char szPath_[64] = {};
    int fd_ = -1;
    bool created_ = false;
    bool renamed_ = false;
};

} // namespace

// Rewriting the vault in place would leave a truncated vault after a failed write or a power cut,
// and the device's keys with it: the new file is written and synced beside the old one and takes
// its name in one rename(2).
int VaultFileReplace(const uint8_t *pSealed)
{
    TempFile temp(kVaultTempTemplate);
    if (!temp.Create() || fchmod(temp.Fd(), S_IRUSR) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        return 0;
    }
    ssize_t cbWritten = write(temp.Fd(), pSealed, VEXA_PKI_VAULT_FILE_SIZE);
    if (cbWritten != static_cast<ssize_t>(VEXA_PKI_VAULT_FILE_SIZE)) {
        syslog(LOG_CRIT, "unable to flush the Vault (write), %s", strerror(cbWritten < 0 ? errno : ENOSPC));
        return 0;
    }
    if (fsync(temp.Fd()) != 0) {
        int error = errno;
        temp.Close();
        syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(error));
        return 0;
    }
    if (temp.Close() != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (close), %s", strerror(errno));
        return 0;
    }
    if (rename(temp.Path(), VEXA_PKI_VAULT_PATH) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (rename), %s", strerror(errno));
        return 0;
    }
    temp.Renamed();
    // The new name must reach the disk too, or a power cut could bring the old vault back.
    int dirFd = open(kVaultDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || fsync(dirFd) != 0) {
        int error = errno;
        if (dirFd >= 0)
            close(dirFd);
        syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(error));
        return 0;
    }
    close(dirFd);
    return 1;
}

} // namespace vexa::vault
