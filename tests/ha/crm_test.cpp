// Ids of the location-constraint rules.
#include <gtest/gtest.h>

#include <string>

#include "ha.h"

namespace {

TEST(HaCrmRuleId, IdsOfTheSevenRules)
{
    struct Case {
        int rule;
        const char *host;
        int expected;
        const char *id;
    };
    // 1015 bytes plus the 8 of "RULE_SB_" make 1023, so with the NUL the id just fills the buffer;
    // the case with a null id expects exactly this string.
    const std::string longHost(1016, 'h'); // "RULE_SB_" and it fill 1024 bytes: no room for the NUL
    const std::string longestHost(1015, 'h');
    // Rules 0 to 6 succeed, and only rule 5 puts the host into the id; rule 5 without a host, and
    // rules outside 0 to 6, must fail.
    const Case cases[] = {
        {0, nullptr, 1, "RULE_SYNC_DONE"},     {1, nullptr, 1, "RULE_SPACE_SYNC"},
        {2, "nodeA", 1, "RULE_SERV_FAIL"},     {3, nullptr, 1, "RULE_MEMSIZE"},
        {4, nullptr, 1, "RULE_PING_SERVER"},   {5, "nodeA", 1, "RULE_SB_nodeA"},
        {6, nullptr, 1, "RULE_VER_MISMATCH"},  {5, nullptr, 0, "untouched"},
        {7, "nodeA", 0, "untouched"},          {-1, "nodeA", 0, "untouched"},
        {5, longHost.c_str(), 0, "untouched"}, {5, longestHost.c_str(), 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // The buffer starts as "untouched" so a failing call is shown to have written nothing into
        // it.
        char buffer[HA_CRM_ID_SIZE] = "untouched";
        EXPECT_EQ(HACrmGetRuleId(buffer, c.rule, c.host), c.expected);
        EXPECT_EQ(std::string(buffer), c.id ? std::string(c.id) : "RULE_SB_" + longestHost);
    }
}

} // namespace
