/*
 * Returns 1 only while HA runs and the safe-mode info file is regular.
 */
#include "ha_internal.h"

int32_t HAIsSafeMode(void)
{
    HAPriorityBracket bracket;
    return HAIsRunning() == 1 && VLIBCFileIsRegular("/var/lib/ha/ha.safemode.info") == 1 ? 1 : 0;
}
