/*
 * Bands by major * 100 + minor: 402 gives "4.3"; 500 with build 5564 gives "5.2-5565", and build
 * 5565 gives "6.0-7321".
 */
#include "compat_report.h"

const char *UPDTCompatReleaseGet(int32_t version, int32_t buildnumber)
{
    if (version <= 200) {
        return "2.1";
    }
    if (version <= 402) {
        return "4.3";
    }
    if (version <= 499) {
        return "5.0";
    }
    return buildnumber <= 5564 ? "5.2-5565" : "6.0-7321";
}
