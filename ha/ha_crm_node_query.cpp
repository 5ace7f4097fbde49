/*
 * Answers yes-or-no questions about a node. It resolves the node's host name through NodeHostname
 * and runs a cibadmin XPath query in which exit code 0 means a match. Each function returns 1 for
 * a match, and 0 for no match as well as for any failure, so a failed lookup reads the same as an
 * absent element.
 */
#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmHasFailedOperation(int32_t nodeType)
{
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        return 0;
    }
    char szXPath[1024];
    // Matches any fail-count attribute under the status entry whose id equals the host name.
    if (HASnprintf(szXPath, sizeof(szXPath), "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]",
                   szHost) < 0) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query failed operations with XPath: %s", szXPath);
    // --local answers from this node's copy of the CIB.
    return RunWait({kCibadmin, "--query", "--local", "--xpath", szXPath}) == 0 ? 1 : 0;
}

int32_t HACrmIsNodeExist(int32_t nodeType)
{
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        return 0;
    }
    HA_DEBUG("%s: %d", "HACrmIsNodeExist", nodeType);
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath), "//node[@id=\"%s\"]", szHost) < 0) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query node existence with XPath: %s", szXPath);
    return RunWait({kCibadmin, "--query", "--local", "--xpath", szXPath}) == 0 ? 1 : 0;
}

// Unlike the other node queries, this one does not pass --local.
int32_t HACrmIsConstraintExist(int32_t nodeType, int32_t ruleType)
{
    // With the remote node down and this one alone online, the remote node's constraints do not
    // count.
    if (nodeType == HA_NODE_REMOTE && HAGetClusterStatus() == HA_CLUSTER_STATUS_SINGLE) {
        return 0;
    }
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return 0;
    }
    char szId[HA_CRM_ID_SIZE];
    // A rule type that HACrmGetRuleId rejects, or a standby id that does not fit, ends the check
    // with 0.
    if (!HACrmGetRuleId(szId, ruleType, szHost)) {
        return 0;
    }
    char szXPath[1024];
    // For example, rule RULE_MEMSIZE on node1 gives //rsc_location[@id="RULE_MEMSIZE" and
    // @node="node1"].
    if (HASnprintf(szXPath, sizeof(szXPath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", szId, szHost) <
        0) {
        return 0;
    }
    return RunWait({kCibadmin, "--query", "--xpath", szXPath}) == 0 ? 1 : 0;
}

int32_t HACrmHasNodeConstraint(int32_t nodeType)
{
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        return 0;
    }
    char szStandbyId[HA_CRM_ID_SIZE];
    // The standby id is per host, so it is built first and then joined to the fixed ids in the
    // query.
    if (!HACrmGetRuleId(szStandbyId, HA_RULE_STANDBY, szHost)) {
        HA_ERR("Failed to prepare args");
        return 0;
    }
    char szXPath[1024];
    // Matches any location constraint on this node whose id is one of the six fixed ids from
    // HACrmGetRuleId or this host's standby id.
    if (HASnprintf(
            szXPath, sizeof(szXPath),
            "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or "
            "@id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"%s\") "
            "and (@node=\"%s\")]",
            szStandbyId, szHost) < 0) {
        HA_ERR("Failed to prepare command");
        return 0;
    }
    // Only an exit code of 0 from VLIBCExec counts as a constraint found.
    return VLIBCExec(kCibadmin, "--query", "--local", "--xpath", szXPath) == 0 ? 1 : 0;
}
