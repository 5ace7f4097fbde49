#include <unistd.h>

#include "core_internal.h"

int CredentialsSwitch(const struct passwd *pPw, bool fEffectiveOnly)
{
    if (!pPw || !CredentialsInitGroups(pPw->pw_name, pPw->pw_gid)) {
        return 0;
    }
    if (fEffectiveOnly) {
        return CredentialsSetEffective(pPw->pw_uid, pPw->pw_gid);
    }
    // All three ids, so root cannot be regained; a failed user change leaves the group changed.
    if (setresgid(pPw->pw_gid, pPw->pw_gid, pPw->pw_gid) != 0) {
        return 0;
    }
    return setresuid(pPw->pw_uid, pPw->pw_uid, pPw->pw_uid) == 0 ? 1 : 0;
}
