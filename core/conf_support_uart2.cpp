#include <cstring>

#include "core_internal.h"

int32_t VLIBCConfSupportUart2()
{
    static bool computed = false;
    static int32_t value = 0;
    if (!computed) {
        computed = true;
        char text[512] = {};
        // Only the exact lower-case "yes" selects the second port.
        if (VLIBCFileGetKeyValue("/etc.defaults/vexainfo.conf", "supportuart2", text, sizeof text, 0) > 0 &&
            std::strcmp(text, "yes") == 0) {
            value = 1;
        }
    }
    return value;
}
