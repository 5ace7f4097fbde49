#include "ha_internal.h"

namespace {
constexpr char kszRunning[] = "/tmp/.ha.running";
constexpr char kszNotRunning[] = "/tmp/.ha.not.running";
} // namespace

int HAIsRunning(void)
{
    // Anyone may create names in /tmp: only markers that are root's own files (not links, nobody
    // else may write them, one name) are believed, or a user could make the update tool take this
    // system for a cluster node (and skip its checks) or for none.
    if (VLIBCFileIsTrusted(kszRunning, VLIBC_TRUST_ROOT) == 1) {
        return 1;
    }
    if (VLIBCFileIsTrusted(kszNotRunning, VLIBC_TRUST_ROOT) == 1) {
        return 0;
    }
    // The run-time switch only counts on a model that supports the service at all.
    if (VLIBCFileCheckKeyValue("/etc.defaults/vexainfo.conf", "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue("/etc/vexainfo.conf", "runha", "yes", 0) == 1) {
        return 1;
    }
    // Remember the "no" so later calls need not read the configuration again; a marker that cannot
    // be made (a link or someone else's file under its name, never followed nor believed) only costs
    // that saving.
    (void)VLIBCFileTouch(kszNotRunning);
    return 0;
}
