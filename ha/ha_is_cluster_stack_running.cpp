#include "ha_internal.h"

namespace {

// A daemon runs when its pid file names a live process. The pid files lie in root's own run
// directory; should that be one others may write (a link into /tmp on some systems), a pid file
// counts only as root's own, or anyone could name a live process of theirs.
int32_t DaemonRuns(const char *szPidFile)
{
    if (ha::MayBelieve(szPidFile, VLIBC_TRUST_ROOT) != 1) {
        return 0;
    }
    return VLIBCProcAliveByPidFile(szPidFile) == 1 ? 1 : 0;
}

} // namespace

int32_t HAIsCorosyncRunning(void)
{
    return DaemonRuns("/var/run/corosync.pid");
}

int32_t HAIsPacemakerRunning(void)
{
    return DaemonRuns("/var/run/pacemaker.pid");
}

int32_t HAIsClusterStackRunning(void)
{
    const int32_t corosync = HAIsCorosyncRunning();
    const int32_t pacemaker = HAIsPacemakerRunning();
    // One daemon without the other is a broken stack, worth a trace.
    if (corosync != pacemaker) {
        HA_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1 ? 1 : 0;
}
