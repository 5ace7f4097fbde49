#include <unistd.h>

#include "core_internal.h"

int CredentialsSetEffective(uid_t uid, gid_t gid)
{
    // Group first: once the user is no longer root the group could not be changed any more. Ids that
    // are already right cost no system call.
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return 0;
    }
    if (geteuid() == uid) {
        return 1;
    }
    return setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) == 0 ? 1 : 0;
}
