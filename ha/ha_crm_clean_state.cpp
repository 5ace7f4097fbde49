/*
 * Removes leftover constraints and resource meta attributes from the cluster. Each cleanup command
 * is run through HACrmRetryUntil until its check reports the expected state, and all of this
 * happens under the CRM operation lock.
 */
#include <cstdio>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmCleanState(void)
{
    FILE *lock = nullptr;
    // A lock that cannot be taken is only logged; the cleanup still runs without it.
    if (HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 10) != 0) {
        HA_ERR("Failed to lock for clean state");
    }
    // name is what check is called with, and expected is the check result that ends the retries.
    // argv holds at most six words plus the null that ends it, and unset slots are null by
    // aggregate initialisation.
    struct Step {
        const char *name;
        HA_CRM_CHECK check;
        int32_t expected;
        const char *argv[7];
    };
    // The last step deletes DRBD's is-managed attribute and expects 1, because
    // HACrmIsResourceManaged answers managed once no is-managed false is found.
    const Step steps[] = {
        {"cli-standby-DUMMY_START",
         HACrmIsLocationExist,
         0,
         {kCrm, "configure", "delete", "cli-standby-DUMMY_START"}},
        {"cli-prefer-DUMMY_START",
         HACrmIsLocationExist,
         0,
         {kCrm, "configure", "delete", "cli-prefer-DUMMY_START"}},
        {"INFO_SET",
         HACrmIsTargetRoleExist,
         0,
         {kCrmResource, "--resource", "INFO_SET", "--delete-parameter", "target-role", "--meta"}},
        {"CONF_SYNC",
         HACrmIsTargetRoleExist,
         0,
         {kCrmResource, "--resource", "CONF_SYNC", "--delete-parameter", "target-role", "--meta"}},
        {"CHECKPOINT_LAST",
         HACrmIsTargetRoleExist,
         0,
         {kCrmResource, "--resource", "CHECKPOINT_LAST", "--delete-parameter", "target-role", "--meta"}},
        {"DRBD",
         HACrmIsTargetRoleExist,
         0,
         {kCrmResource, "--resource", "DRBD", "--delete-parameter", "target-role", "--meta"}},
        {"DRBD",
         HACrmIsResourceManaged,
         1,
         {kCrmResource, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"}},
    };
    // Results are ignored: a step that times out is logged by HACrmRetryUntil, the next step still
    // runs, and the function returns 0 regardless.
    for (const Step &step : steps) {
        (void)HACrmRetryUntil(step.name, step.check, step.expected, const_cast<char *const *>(step.argv));
    }
    HAResourceUnlock(&lock);
    return 0;
}
