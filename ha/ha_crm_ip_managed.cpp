/*
 * Switches the cluster's management of the IP resource by setting its is-managed meta attribute.
 * It also restarts the address by running the address agent's stop and then its start while the
 * resource is unmanaged. HACrmRestartIP uses the other functions in this order: unmanage, stop,
 * start, manage.
 */
#include <cstdio>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmSetIPManaged(int32_t managedFlag)
{
    FILE *lock = nullptr;
    // Failing to take the lock is only logged; the attribute is set anyway.
    if (HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 10) != 0) {
        HA_ERR("Failed to lock file for operating %s", "IP");
    }
    // Any managedFlag other than 1 writes false, but the retries wait for HACrmIsResourceManaged,
    // which only returns 0 or 1, to equal managedFlag.
    const char *const argv[] = {kCrmResource,
                                "--resource",
                                "IP",
                                "--set-parameter",
                                "is-managed",
                                "--meta",
                                "--parameter-value",
                                managedFlag == 1 ? "true" : "false",
                                nullptr};
    (void)HACrmRetryUntil("IP", HACrmIsResourceManaged, managedFlag, const_cast<char *const *>(argv));
    HAResourceUnlock(&lock);
    return 0;
}

int32_t HACrmUnmanageIP(void)
{
    HA_NOTICE("HA crm unmanage IP");
    return HACrmSetIPManaged(0);
}

int32_t HACrmManageIP(void)
{
    HA_NOTICE("HA crm manage IP");
    return HACrmSetIPManaged(1);
}

int32_t HACrmRestartIP(void)
{
    // Unmanaged, so the cluster does not fight the agent while the address is down.
    HACrmUnmanageIP();
    // If the stop or the start fails, the function returns before HACrmManageIP, so IP is left
    // unmanaged.
    if (!HACrmRunIPAgent(1)) {
        HA_ERR("Failed to stop ip");
        return -1;
    }
    if (!HACrmRunIPAgent(0)) {
        HA_ERR("Failed to start ip");
        return -1;
    }
    // The results of the manage calls are not checked; HACrmSetIPManaged returns 0 whether or not
    // its retries succeeded.
    HACrmManageIP();
    return 0;
}
