/*
 * Each variant wraps one of the CredentialsSwitch functions: it first calls
 * CredentialsSetEffective(0, 0), and when that is refused it logs an error at LOG_AUTH | LOG_ERR
 * and returns 0 without switching. The std::string overloads only forward c_str() to the char
 * pointer versions.
 */
#include <syslog.h>

#include "core_internal.h"

// Each first regains root through the effective ids; after a full switch to another user that is
// impossible and the call is refused.

int ResetCredentials(const struct passwd *pPw, bool fEffectiveOnly)
{
    if (!CredentialsSetEffective(0, 0)) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentials!");
        return 0;
    }
    // The switch's own result is returned unchanged, so its success and failure values reach the
    // caller as they are.
    return CredentialsSwitch(pPw, fEffectiveOnly);
}

int ResetCredentialsByName(const char *szName, bool fEffectiveOnly)
{
    if (!CredentialsSetEffective(0, 0)) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByName!");
        return 0;
    }
    return CredentialsSwitchByName(szName, fEffectiveOnly);
}

int ResetCredentialsByName(const std::string &strName, bool fEffectiveOnly)
{
    return ResetCredentialsByName(strName.c_str(), fEffectiveOnly);
}

int ResetCredentialsByExecutable(const char *szPath, int fFollowLinks)
{
    if (!CredentialsSetEffective(0, 0)) {
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return 0;
    }
    return CredentialsSwitchByExecutable(szPath, fFollowLinks);
}

int ResetCredentialsByExecutable(const std::string &strPath, int fFollowLinks)
{
    return ResetCredentialsByExecutable(strPath.c_str(), fFollowLinks);
}
