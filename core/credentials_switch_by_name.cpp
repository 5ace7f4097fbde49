#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"

namespace {
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
} // namespace

int CredentialsSwitchByName(const char *szName, bool fEffectiveOnly)
{
    char szErr[8192];
    long cbBuf = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (cbBuf == -1) {
        cbBuf = 16384;
    }
    std::unique_ptr<char, FreeDeleter> buf(static_cast<char *>(std::malloc(static_cast<size_t>(cbBuf))));
    if (!buf) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", cbBuf, strerror_r(errno, szErr, sizeof szErr));
        return 0;
    }
    struct passwd pw {};
    struct passwd *pPw = nullptr;
    int err = szName ? getpwnam_r(szName, &pw, buf.get(), static_cast<size_t>(cbBuf), &pPw) : EINVAL;
    if (!pPw) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", szName ? szName : "(null)",
               err == 0 ? "Name not found" : strerror_r(err, szErr, sizeof szErr));
        return 0;
    }
    return CredentialsSwitch(pPw, fEffectiveOnly);
}

int CredentialsSwitchByName(const std::string &strName, bool fEffectiveOnly)
{
    return CredentialsSwitchByName(strName.c_str(), fEffectiveOnly);
}
