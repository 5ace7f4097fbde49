/*
 * Answers once per process whether the "supportraid" key in the system config reads yes, caching
 * the first result.
 */
#include "core_internal.h"

int32_t VLIBCConfSupportRaid()
{
    static bool computed = false;
    static int32_t value = 0;
    if (!computed) {
        computed = true;
        value = VLIBCConfKeyIsYes("supportraid");
    }
    return value;
}
