/*
 * Stores the cluster host name through HAConfSet inside a priority bracket; returns 0 on success,
 * -1 on null or a failed write.
 */
#include "conf_internal.h"

int32_t HAConfSetHAHostname(const char *name)
{
    HAPriorityBracket bracket;
    if (name == nullptr) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, name) != 0) {
        HA_ERR("Failed to set host to conf");
        return -1;
    }
    return 0;
}
