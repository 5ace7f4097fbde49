/*
 * Returns 1 when the name matches one of three fixed partition names, ignoring case; else 0, null
 * included.
 */
#include "patch_info.h"

#include <strings.h>

#include <initializer_list>

int IsFixedPartition(const char *szPartName)
{
    if (szPartName == nullptr)
        return 0;
    for (const char *szFixed : {"vendor", "RedBoot Config", "FIS Directory"}) {
        if (strcasecmp(szFixed, szPartName) == 0)
            return 1;
    }
    return 0;
}
