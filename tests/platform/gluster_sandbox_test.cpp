// Distributed-filesystem membership on a device: the run-time switch in "/etc/vexainfo.conf" and the
// package's "/var/packages/Brickfarm/etc/vexagluster.conf".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform.h"
#include "sandbox.h"

namespace {

using testing::Each;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;

// Path of the package file; Describe writes or removes it, and the tests read it back through the
// functions under test.
constexpr char kGlusterConf[] = "/var/packages/Brickfarm/etc/vexagluster.conf";

// Describes the node: the switch's value (nullopt: no "/etc/vexainfo.conf") and the package file
// (nullopt: not installed).
void Describe(sandbox::Device &dev, const std::optional<std::string> &join,
              const std::optional<std::string> &conf)
{
    // The switch is always written in quoted form, join_kxr_cms="<value>". Without the remove
    // branch, a file left by the previous case would still be there, because MembershipQueries
    // reuses one device for every case.
    if (join)
        dev.file("/etc/vexainfo.conf", "join_kxr_cms=\"" + *join + "\"\n");
    else if (dev.exists("/etc/vexainfo.conf"))
        dev.remove("/etc/vexainfo.conf");
    // Same reset for the package file: nullopt removes any copy left by an earlier case, so that
    // case reads as not installed.
    if (conf)
        dev.file(kGlusterConf, *conf);
    else if (dev.exists(kGlusterConf))
        dev.remove(kGlusterConf);
}

// One row of MembershipQueries: the two file states Describe sets up and the single output line
// they must produce.
struct MembershipCase {
    const char *name;
    std::optional<std::string> join;
    std::optional<std::string> conf;
    // Results in the order: GlusterConfRoleGet, GlusterRoleGet, GlusterIdGet (64 bytes) and the id,
    // GlusterRoleCheck(4), GlusterIsStorageNode.
    const char *expected;
};

// From the table, the third number is the identifier's length plus one ("n5" gives 3, "node-7"
// gives 7). The fifth number follows the role's 4 bit (3 gives 0, 5 gives 1). The sixth follows
// its 1 bit (4 gives 0, 5 gives 1). Roles outside 1..15 read as 0 everywhere.
TEST(GlusterSandbox, MembershipQueries)
{
    SANDBOX_REQUIRE();
    const MembershipCase cases[] = {
        {"storage node", "yes", "role=\"3\"\ngluster_id=\"node-7\"\n", "3 3 7 [node-7] 0 1"},
        {"switch in another case", "YES", "role=5\ngluster_id=n5\n", "5 5 3 [n5] 1 1"},
        {"role without storage bit", "yes", "role=4\ngluster_id=n4\n", "4 4 3 [n4] 1 0"},
        {"highest role", "yes", "role=15\ngluster_id=n\n", "15 15 2 [n] 1 1"},
        {"role above 15", "yes", "role=17\ngluster_id=n\n", "0 0 0 [] 0 0"},
        {"role 0", "yes", "role=0\ngluster_id=n\n", "0 0 0 [] 0 0"},
        {"role not a number", "yes", "role=abc\ngluster_id=n\n", "0 0 0 [] 0 0"},
        {"negative role", "yes", "role=-1\ngluster_id=n\n", "0 0 0 [] 0 0"},
        {"no role key", "yes", "gluster_id=n\n", "0 0 0 [] 0 0"},
        // The identifier is needed for a role, but GlusterIdGet asks for the role alone.
        {"role without identifier", "yes", "role=1\n", "1 0 0 [] 0 0"},
        // Not a member: only the package-file readers answer.
        {"switch off", "no", "role=3\ngluster_id=n\n", "3 0 0 [] 0 0"},
        {"switch missing", std::nullopt, "role=3\ngluster_id=n\n", "3 0 0 [] 0 0"},
        {"package not installed", "yes", std::nullopt, "0 0 0 [] 0 0"},
        // A role too long for its 8-byte buffer is a read failure, passed on as -1.
        {"role unreadable", "yes", "role=12345678\ngluster_id=n\n", "-1 -1 -1 [] -1 -1"},
        // So is an identifier too long for 64 bytes; GlusterIdGet then fails on the caller's buffer.
        {"identifier unreadable", "yes", "role=1\ngluster_id=" + std::string(64, 'x') + "\n",
         "1 -1 -1 [] -1 -1"},
    };
    // A single device serves every case. Only Describe's reset keeps the cases independent.
    sandbox::Device dev;
    for (const MembershipCase &c : cases) {
        // Failures in later expectations carry the case name, since every case runs inside the
        // same test.
        SCOPED_TRACE(c.name);
        Describe(dev, c.join, c.conf);
        sandbox::Result r = dev.run([] {
            // Zeroed so that a GlusterIdGet that writes nothing prints "[]".
            char szId[64] = {};
            int32_t confRole = GlusterConfRoleGet();
            int32_t role = GlusterRoleGet();
            int32_t idLen = GlusterIdGet(szId, sizeof(szId));
            int32_t check4 = GlusterRoleCheck(4);
            int32_t storage = GlusterIsStorageNode();
            // All five results go into one line, so one string comparison against the case's
            // expected text checks them together.
            printf("%d %d %d [%s] %d %d", confRole, role, idLen, szId, check4, storage);
            return 0;
        });
        // ASSERT ends the whole loop, so a crash in one case skips the cases after it.
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        // Only bad parameters are logged here (the core's reader may log a missing switch file).
        EXPECT_THAT(r.log_messages(), Each(Not(HasSubstr("vexaglusterfs_int"))));
    }
}

// A directory at the package file's path reads like a missing file: 0 from both calls, and the
// buffer is not written.
TEST(GlusterSandbox, DirectoryInPlaceOfThePackageFileReadsAsNotInstalled)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // file() and dir() return the device, so a setup can be chained.
    dev.file("/etc/vexainfo.conf", "join_kxr_cms=yes\n").dir(kGlusterConf);
    sandbox::Result r = dev.run([] {
        // The sentinel text would be overwritten if GlusterConfValueGet copied anything.
        char szBuf[16] = "untouched";
        printf("%d %d %s", GlusterConfValueGet("role", szBuf, sizeof(szBuf)), GlusterIsStorageNode(), szBuf);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0 untouched");
}

// The first "name" line wins and its quotes are dropped, so the buffer gets "first" and the call
// returns 6, that is strlen + 1. A missing key returns 0 with an empty string.
TEST(GlusterSandbox, ConfValueGetReadsTheFirstLineAndClearsTheBuffer)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(kGlusterConf, "# comment\nrole=2\nname=\"first\"\nname=second\n");
    sandbox::Result r = dev.run([] {
        char szBuf[16];
        // Every byte is set to 'x' first, so any byte the call leaves alone stays visible.
        memset(szBuf, 'x', sizeof(szBuf));
        int32_t ret = GlusterConfValueGet("name", szBuf, sizeof(szBuf));
        bool cleared = true;
        // Checks that everything after the value's terminator was zeroed, not just the terminator
        // itself.
        for (size_t i = strlen(szBuf); i < sizeof(szBuf); ++i)
            cleared = cleared && szBuf[i] == '\0';
        printf("%d %s %d|", ret, szBuf, cleared);
        memset(szBuf, 'x', sizeof(szBuf));
        // Refilled with 'x'. The "[]" shows that even a key that is not found clears the buffer.
        printf("%d [%s]", GlusterConfValueGet("absent", szBuf, sizeof(szBuf)), szBuf);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "6 first 1|0 []");
}

// Each of the six calls is refused with -1 and logs exactly one LOG_ERR line. GlusterIdGet counts
// as a bad-parameter call both with a 63-byte buffer and with a null one.
TEST(GlusterSandbox, BadParametersAreLoggedAndRefused)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/etc/vexainfo.conf", "join_kxr_cms=yes\n").file(kGlusterConf, "role=1\ngluster_id=n\n");
    sandbox::Result r = dev.run([] {
        char szBuf[64] = {};
        printf("%d %d %d %d %d %d", GlusterConfValueGet(nullptr, szBuf, sizeof(szBuf)),
               GlusterConfValueGet("role", nullptr, 8), GlusterConfValueGet("role", szBuf, 0),
               GlusterConfValueGet("role", szBuf, -1), GlusterIdGet(szBuf, 63), GlusterIdGet(nullptr, 64));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1 -1 -1 -1");
    // Exactly six lines: one per refused call and nothing else.
    ASSERT_EQ(r.log.size(), 6u);
    for (const sandbox::LogLine &line : r.log) {
        EXPECT_EQ(line.severity, LOG_ERR);
        EXPECT_THAT(line.message, MatchesRegex("vexaglusterfs_int\\.cpp:[0-9]+ Bad Parameter"));
    }
}

// Compared with BadParametersAreLoggedAndRefused, a 63-byte buffer is only refused when a role
// exists. Here there is no role key, so the call returns 0 and logs nothing; the role is looked up
// before the buffer size is checked.
TEST(GlusterSandbox, IdGetWithASmallBufferIsSilentWithoutARole)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/etc/vexainfo.conf", "join_kxr_cms=yes\n").file(kGlusterConf, "gluster_id=n\n");
    sandbox::Result r = dev.run([] {
        char szBuf[63] = {};
        printf("%d", GlusterIdGet(szBuf, sizeof(szBuf)));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0");
    EXPECT_THAT(r.log_messages(), IsEmpty());
}

} // namespace
