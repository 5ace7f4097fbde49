#include "ha_internal.h"

int HAIsRoleActive(void)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    // Like the running marker, the role marker counts only as root's own file.
    return VLIBCFileIsTrusted("/tmp/ha_role_active", VLIBC_TRUST_ROOT) == 1 ? 1 : 0;
}
