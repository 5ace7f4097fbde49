/*
 * Returns the original host name, or an empty string when it cannot be read.
 */
#include <string>

#include "ha_internal.h"

std::string HAGetHostnameStr(void)
{
    char szName[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(szName) != 1) {
        HA_ERR("Failed to get hostname.");
    }
    return std::string(szName);
}
