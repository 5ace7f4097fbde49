/*
 * Adds or removes a location constraint that keeps DUMMY_START off a node at score -INFINITY. The
 * rule id comes from the rule type and, where needed, the node's host name. The change runs as a
 * cibadmin command under the CRM operation lock: a create with an rsc_location XML, or a delete by
 * XPath on the id. HACrmRemoveConstraints clears every rule type for a node by calling the setter
 * with addFlag 0.
 */
#include <cstdio>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmSetConstraint(int32_t addFlag, int32_t nodeType, int32_t ruleType)
{
    // Only an added constraint and the standby rule's id name the node.
    char szHost[HA_HOSTNAME_SIZE] = {};
    if ((addFlag != 0 || ruleType == HA_RULE_STANDBY) && !NodeHostname(nodeType, szHost)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    char szId[HA_CRM_ID_SIZE];
    // The id built here is the only key used later: the delete below and the presence check both
    // match on it.
    if (!HACrmGetRuleId(szId, ruleType, szHost)) {
        return -1;
    }
    FILE *lock = nullptr;
    if (HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 10) != 0) {
        HA_ERR("Failed to lock for setting constraint");
    }
    // The retries look at the id only: a rule whose id exists for another node counts as there.
    if (addFlag == 1) {
        char szXml[1024];
        FormatCut(szXml,
                  "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
                  "score=\"-INFINITY\"/></constraints></configuration>",
                  szId, szHost);
        const char *const argv[] = {kCibadmin, "--create", "-X", szXml, nullptr};
        (void)HACrmRetryUntil(szId, HACrmIsLocationExist, 1, const_cast<char *const *>(argv));
        HA_INFO("Add constraint %s on node %s", szId, szHost);
    } else {
        char szXPath[1024];
        // The XPath selects by id only, so the remove drops the rule whichever node it names.
        FormatCut(szXPath, "//rsc_location[@id='%s']", szId);
        const char *const argv[] = {kCibadmin, "--delete", "--xpath", szXPath, nullptr};
        (void)HACrmRetryUntil(szId, HACrmIsLocationExist, 0, const_cast<char *const *>(argv));
        HA_INFO("Remove constraint %s", szId);
    }
    HAResourceUnlock(&lock);
    return 0;
}

int32_t HACrmRemoveConstraints(int32_t nodeType)
{
    HA_NOTICE("crm remove constraint: %d", nodeType);
    // Each rule's result is ignored, so one failed rule does not stop the rest, and the call
    // always returns 0.
    for (int32_t rule = 0; rule < HA_RULE_COUNT; ++rule) {
        (void)HACrmSetConstraint(0, nodeType, rule);
    }
    return 0;
}
