/*
 * Sets the supplementary groups for a user name and its primary group, returning 1 on success or 0
 * after logging the failure to the auth log.
 */
#include <grp.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "core_internal.h"

int CredentialsInitGroups(const char *szName, gid_t gid)
{
    int err = EINVAL;
    if (szName && initgroups(szName, gid) == 0) {
        return 1;
    }
    // A null name never calls initgroups, so errno is read only after a real failure; otherwise
    // EINVAL's text is logged.
    if (szName) {
        err = errno;
    }
    char szErr[8192];
    VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", szName ? szName : "(null)",
                       static_cast<int>(gid), strerror_r(err, szErr, sizeof szErr));
    return 0;
}
