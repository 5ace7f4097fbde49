#include <strings.h>

#include "core_internal.h"

int32_t VLIBCConfKeyIsYes(const char *key)
{
    if (key == nullptr) {
        return 0;
    }
    // Five bytes hold "yes" in any case; a longer value cannot be yes and fails the read.
    char value[5] = {};
    if (VLIBCFileGetKeyValue("/etc.defaults/vexainfo.conf", key, value, sizeof value, 0) < 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
