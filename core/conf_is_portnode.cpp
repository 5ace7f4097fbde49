/*
 * Answers once per process whether the "portnode" key in the system config reads yes, caching the
 * first result.
 */
#include "core_internal.h"

int32_t VLIBCConfIsPortnode()
{
    static bool computed = false;
    static int32_t value = 0;
    if (!computed) {
        computed = true;
        value = VLIBCConfKeyIsYes("portnode");
    }
    return value;
}
