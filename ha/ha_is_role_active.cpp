#include "ha_internal.h"

int HAIsRoleActive(void)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    // Like the running marker, the role marker counts only when root made it.
    return VLIBCFileIsRootMarker("/tmp/ha_role_active") == 1 ? 1 : 0;
}
