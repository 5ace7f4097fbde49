#include "ha_internal.h"

int32_t HAIsCorosyncRunning(void)
{
    return VLIBCProcAliveByPidFile("/var/run/corosync.pid") == 1 ? 1 : 0;
}

int32_t HAIsPacemakerRunning(void)
{
    return VLIBCProcAliveByPidFile("/var/run/pacemaker.pid") == 1 ? 1 : 0;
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
