/*
 * Returns 1 only while HA runs and address is a whole trimmed line of the local or remote cluster
 * IP list.
 */
#include "ha_internal.h"

int32_t HAIsClusterIp(const char *address)
{
    if (!address || HAIsRunning() == 0) {
        return 0;
    }
    if (HAFileHasLine("/var/lib/ha//ip.local", address) == 1 ||
        HAFileHasLine("/var/lib/ha//ip.remote", address) == 1) {
        return 1;
    }
    return 0;
}
