// Node status: the state words of "/tmp/ha/ha_node_status", node types turned into host names, the
// node states and the overall cluster status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kStatus[] = "/tmp/ha/ha_node_status";

TEST(HaNodeSandbox, CrmStatusBitsFromTheHostsLastLine)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *status;
        const char *host;
        int expected;
    };
    const Case cases[] = {
        {"online", "nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n", "nodeA", 0x04},
        {"offline unclean", "nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n", "nodeB", 0x0A},
        {"online standby", "nodeA:ONLINE STANDBY\n", "nodeA", 0x14},
        {"offline standby", "nodeA:OFFLINE STANDBY\n", "nodeA", 0x18},
        {"pending", "nodeA:PENDING\n", "nodeA", 0x40},
        {"online onfail", "nodeA:ONLINE ONFAIL\n", "nodeA", 0x24},
        {"words anywhere in the text", "nodeA:xONLINEx,STANDBY\n", "nodeA", 0x14},
        {"the last line decides", "nodeA:ONLINE\nnodeB:ONLINE\nnodeA:OFFLINE\n", "nodeA", 0x08},
        {"a blank before the colon is part of the name", "nodeA :ONLINE\n", "nodeA", 0},
        {"... and found under that name", "nodeA :ONLINE\n", "nodeA ", 0x04},
        {"letter case is kept", "nodeA:online\n", "nodeA", 0},
        {"a line without a colon is ignored", "nodeA ONLINE\nnodeA\n", "nodeA", 0},
        {"the name ends at the first colon", "nodeA:B:ONLINE", "nodeA", 0x04},
        {"a host not in the file", "nodeA:ONLINE\n", "nodeB", 0},
        {"CR ends no word", "nodeA:ONLINE\r\n", "nodeA", 0x04},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev.file(kStatus, c.status);
        const std::string host = c.host;
        sandbox::Result r = dev.run([host] { return HANodeGetCrmStatus(host.c_str()); });
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.expected);
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
    }

    sandbox::Result r = dev.run([] { return HANodeGetCrmStatus(nullptr); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(hatest::Messages(r), ElementsAre("ERROR ha_node_get_crm_status.cpp: Invalid argument"));

    dev.remove(kStatus);
    r = dev.run([] { return HANodeGetCrmStatus("nodeA"); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(hatest::Messages(r),
                ElementsAre("ERROR ha_node_get_crm_status.cpp: Failed to open /tmp/ha/ha_node_status: "
                            "No such file or directory"));
}

} // namespace
