#include <syslog.h>

#include "core_internal.h"

int32_t VLIBCConfSupportDualHead()
{
    static int32_t value = -1; // -1: not yet computed
    if (value != -1) {
        return value;
    }
    int32_t answer = 0;
    if (VLIBCFileIsRootMarker("/tmp/.dualhead") == 1) {
        answer = 1;
    } else if (VLIBCFileIsRootMarker("/tmp/.not.dualhead") == 1) {
        answer = 0;
    } else {
        answer =
            VLIBCFileCheckKeyValue("/etc.defaults/vexainfo.conf", "support_dual_head", "yes", 0) != 0 ? 1 : 0;
        // The marker spares later processes the file read; without it they just read the file again.
        // What someone else left under its name is neither followed nor taken for the marker.
        const char *marker = answer != 0 ? "/tmp/.dualhead" : "/tmp/.not.dualhead";
        if (VLIBCFileTouch(marker) != 0 || VLIBCFileIsRootMarker(marker) != 1) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to touch '%s'", __FILE_NAME__, __LINE__, marker);
        }
    }
    value = answer;
    return value;
}
