/*
 * Switches the process's credentials to the user that owns a file. The path entry points read the
 * file's status with stat or lstat, the descriptor entry point with fstat. All of them pass it to
 * SwitchToOwner, which looks up the owner in a buffer from PasswdBuffer and hands the entry to
 * CredentialsSwitch. Every failure is logged to the auth log and returns 0.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"

namespace {
// Switches to the owner of a file whose status was read: only the effective ids for a file of group
// 1, all three for any other.
int SwitchToOwner(const struct stat &st)
{
    char szErr[8192];
    long cbBuf = 0;
    vlibc::UniqueText buf = vlibc::PasswdBuffer(cbBuf);
    if (!buf) {
        return 0;
    }
    struct passwd pw {};
    struct passwd *pPw = nullptr;
    int err = getpwuid_r(st.st_uid, &pw, buf.get(), static_cast<size_t>(cbBuf), &pPw);
    // getpwuid_r returns 0 with no entry for an unknown uid, so that case gets its own wording.
    if (!pPw) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                           err == 0 ? "UID not found" : strerror_r(err, szErr, sizeof szErr));
        return 0;
    }
    return CredentialsSwitch(pPw, st.st_gid == 1);
}

int StatFailed(const char *szPath)
{
    char szErr[8192];
    VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", szPath,
                       strerror_r(errno, szErr, sizeof szErr));
    return 0;
}
} // namespace

int CredentialsSwitchByExecutable(const char *szPath, int fFollowLinks)
{
    if (!szPath) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return 0;
    }
    struct stat st {};
    // Without following links, the owner found is the link's own, not its target's.
    if ((fFollowLinks ? stat(szPath, &st) : lstat(szPath, &st)) != 0) {
        return StatFailed(szPath);
    }
    return SwitchToOwner(st);
}

int CredentialsSwitchByExecutable(const std::string &strPath, int fFollowLinks)
{
    return CredentialsSwitchByExecutable(strPath.c_str(), fFollowLinks);
}

int vlibc::CredentialsSwitchByExecutableFd(int fd, const char *szPath)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return StatFailed(szPath);
    }
    return SwitchToOwner(st);
}
