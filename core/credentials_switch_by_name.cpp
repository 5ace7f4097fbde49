/*
 * Switches credentials to a named user: it looks up the passwd entry in a buffer from PasswdBuffer
 * and passes it to CredentialsSwitch, where fEffectiveOnly chooses whether only the effective ids
 * change.
 */
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"

int CredentialsSwitchByName(const char *szName, bool fEffectiveOnly)
{
    char szErr[8192];
    long cbBuf = 0;
    vlibc::UniqueText buf = vlibc::PasswdBuffer(cbBuf);
    if (!buf) {
        return 0;
    }
    struct passwd pw {};
    struct passwd *pPw = nullptr;
    // A null name skips the lookup and is logged with EINVAL's text; an unknown name leaves err 0.
    int err = szName ? getpwnam_r(szName, &pw, buf.get(), static_cast<size_t>(cbBuf), &pPw) : EINVAL;
    if (!pPw) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", szName ? szName : "(null)",
                           err == 0 ? "Name not found" : strerror_r(err, szErr, sizeof szErr));
        return 0;
    }
    return CredentialsSwitch(pPw, fEffectiveOnly);
}

int CredentialsSwitchByName(const std::string &strName, bool fEffectiveOnly)
{
    return CredentialsSwitchByName(strName.c_str(), fEffectiveOnly);
}
