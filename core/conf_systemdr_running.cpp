#include <syslog.h>

#include "core_internal.h"

int32_t VLIBCConfSystemDrRunning()
{
    // No answer is kept in memory: disaster recovery starts and stops while a process runs, and the
    // markers of the moment are what counts.
    if (VLIBCFileIsRootMarker("/tmp/.systemdr.running") == 1) {
        return 1;
    }
    if (VLIBCFileIsRootMarker("/tmp/.systemdr.not.running") == 1) {
        return 0;
    }
    int32_t answer = VLIBCFileCheckKeyValue("/etc/vexainfo.conf", "runsystemdr", "yes", 0) != 0 ? 1 : 0;
    // What someone else left under the marker's name is neither followed nor taken for the marker.
    const char *marker = answer != 0 ? "/tmp/.systemdr.running" : "/tmp/.systemdr.not.running";
    if (VLIBCFileTouch(marker) != 0 || VLIBCFileIsRootMarker(marker) != 1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to touch '%s'", __FILE_NAME__, __LINE__, marker);
    }
    return answer;
}
