#include <cstring>

#include "conf_internal.h"

int32_t HAConfGetMainIf(char *buffer, int32_t size)
{
    HAPriorityBracket bracket;
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // Without a running cluster there is no main interface of its own.
    if (HAIsRunning() != 1) {
        return -1;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buffer, size) == 0 ? 0 : -1;
}
