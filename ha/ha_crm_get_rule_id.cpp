/*
 * Writes the constraint id for a rule type into a buffer of HA_CRM_ID_SIZE bytes; 1 on success, 0
 * on a null buffer, an out-of-range type or an id that does not fit.
 */
#include "crm_internal.h"

int32_t HACrmGetRuleId(char *buffer, int32_t ruleType, const char *hostname)
{
    static const char *const kRuleIds[HA_RULE_COUNT] = {
        "RULE_SYNC_DONE",   "RULE_SPACE_SYNC", "RULE_SERV_FAIL",    "RULE_MEMSIZE",
        "RULE_PING_SERVER", nullptr,           "RULE_VER_MISMATCH",
    };
    if (!buffer || ruleType < 0 || ruleType >= HA_RULE_COUNT) {
        return 0;
    }
    char szStandby[HA_CRM_ID_SIZE];
    const char *pszId = kRuleIds[ruleType];
    // The standby rule's id depends on the host, for example hostname node1 gives RULE_SB_node1,
    // so hostname is needed only for this type.
    if (ruleType == HA_RULE_STANDBY) {
        if (!hostname || HASnprintf(szStandby, sizeof(szStandby), "RULE_SB_%s", hostname) < 0) {
            return 0;
        }
        pszId = szStandby;
    }
    return HASnprintf(buffer, HA_CRM_ID_SIZE, "%s", pszId) < 0 ? 0 : 1;
}
