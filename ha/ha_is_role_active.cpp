#include "ha_internal.h"

int HAIsRoleActive(void)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    return VLIBCFileIsRegular("/tmp/ha_role_active") == 1 ? 1 : 0;
}
