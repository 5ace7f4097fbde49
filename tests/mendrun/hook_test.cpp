/*
 * Tests the update hooks: the order of rows in the pre- and post-hook tables, the sed expression
 * that inserts the pre-update branch, the rsync target built from a peer address, and how a hook
 * action's result comes back from a child process. Rows turns a table into a vector up to its
 * terminator row, so whole tables can be matched at once. The sed test undoes the escaping and
 * compares the lines it gets with ExpectedUpdtPreBranch. The run test uses small actions defined
 * here, each giving one kind of exit status for UPDTHookActionRun to report.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "hook.h"
#include "hook_branch.h"

namespace {

using ::testing::ElementsAreArray;

// Holds the three fields of one table row. The defaulted == lets ElementsAreArray compare whole
// rows.
struct Row {
    uint32_t version;
    int (*action)(void);
    int32_t type;
    bool operator==(const Row &) const = default;
};

// Copies rows up to and including the first one whose action is null. A table with no such row
// would be read past its end.
std::vector<Row> Rows(const UPDT_HOOK_INFO *pTable)
{
    std::vector<Row> rows;
    for (;; ++pTable) {
        rows.push_back({pTable->version, pTable->action, pTable->type});
        if (pTable->action == nullptr) {
            return rows;
        }
    }
}

TEST(HookTables, HoldTheirRowsInOrder)
{
    // The terminator row {0, nullptr, 0} is expected as part of each list because Rows keeps it.
    EXPECT_THAT(Rows(gUpdtPreHookTable), ElementsAreArray(std::vector<Row>{
                                             {0, UPDTHookNoop, UPDT_HOOK_HARD},
                                             {0, UPDTPrepareHAPeer, UPDT_HOOK_HARD},
                                             {23722, UpdateVexaPKIVaultKey, UPDT_HOOK_SOFT},
                                             {0, nullptr, 0},
                                         }));
    EXPECT_THAT(Rows(gUpdtPostHookTable),
                ElementsAreArray(std::vector<Row>{{0, UPDTHookNoop, UPDT_HOOK_HARD}, {0, nullptr, 0}}));
    EXPECT_EQ(UPDT_HOOK_SOFT, 1);
    EXPECT_EQ(UPDT_HOOK_HARD, 2);
    EXPECT_EQ(UPDTHookNoop(), 0);
}

// The expression is the address, " i " and the branch with "\n" between lines and every backslash
// doubled; the sandbox test runs it through the real sed.
TEST(HookSedExpression, IsTheAddressAndTheEscapedBranch)
{
    const std::string &expr = UPDTHookHandlerSedExpression();
    const std::string head = "/\"STRUCT  \")/ i ";
    ASSERT_EQ(expr.compare(0, head.size(), head), 0) << expr;

    // Starts with one empty line. A backslash followed by n opens a new line, and two backslashes
    // add one backslash, so the characters a, backslash, n, b give the lines {"a", "b"}.
    std::vector<std::string> lines(1);
    for (size_t i = head.size(); i < expr.size(); ++i) {
        if (expr[i] != '\\') {
            lines.back() += expr[i];
        } else if (++i == expr.size()) {
            FAIL() << "a lone backslash at the end";
        } else if (expr[i] == 'n') {
            lines.emplace_back();
        } else {
            ASSERT_EQ(expr[i], '\\') << "only \\n and \\\\ are escapes, at " << i;
            lines.back() += '\\';
        }
    }
    EXPECT_THAT(lines, ElementsAreArray(ExpectedUpdtPreBranch()));
    EXPECT_EQ(expr.size(), 567u);
    EXPECT_EQ(expr.find('\n'), std::string::npos) << "one argument, one line";
}

struct TargetCase {
    const char *address;
    const char *target; // nullptr: refused
};

TEST(HookRsyncTarget, AcceptsHostNamesAndIPAddressesOnly)
{
    // The prefix "root@" and the suffix "::vexaha_root" take 18 characters, so the name is 1006
    // long. Its full target would be 1024 characters, which leaves no room for the terminator in a
    // 1024-byte buffer.
    const std::string longName(1024 - std::strlen("root@::vexaha_root"), 'a');
    const TargetCase cases[] = {
        {"169.254.1.2", "root@169.254.1.2::vexaha_root"},
        {"peer-2.cluster.local", "root@peer-2.cluster.local::vexaha_root"},
        {"node_b", "root@node_b::vexaha_root"},
        {"fd00::2", "root@[fd00::2]::vexaha_root"},
        {"::ffff:10.0.0.2", "root@[::ffff:10.0.0.2]::vexaha_root"},
        // an option, a remote-shell target, a local path, a second user, blanks, brackets
        {"-e", nullptr},
        {"--rsh=sh", nullptr},
        {".hidden", nullptr},
        {"evil:/etc", nullptr},
        {"evil:", nullptr},
        {"2001:db8::1::x", nullptr},
        {"fe80::1%eth0", nullptr},
        {"[fd00::2]", nullptr},
        {"a/b", nullptr},
        {"/tmp/x", nullptr},
        {"x@evil", nullptr},
        {"a b", nullptr},
        {"a\tb", nullptr},
        {"10.0.0.2\r", nullptr},
        {"rsync://x", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.address != nullptr ? c.address : "(null)");
        // The "untouched" content shows whether the call wrote the buffer. A refused address
        // empties it, but a null address leaves it as it was.
        char szTarget[1024] = "untouched";
        const int ret = UPDTHookRsyncTarget(c.address, szTarget, sizeof szTarget);
        if (c.target != nullptr) {
            EXPECT_EQ(ret, 0);
            EXPECT_STREQ(szTarget, c.target);
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_STREQ(szTarget, c.address == nullptr ? "untouched" : "");
        }
    }

    // A target that would be cut could end in a single ':', so it is refused instead.
    char szTarget[1024];
    // Dropping one character gives 1005 + 18 = 1023 characters, which fit the buffer exactly with
    // its terminator.
    EXPECT_EQ(UPDTHookRsyncTarget(longName.substr(1).c_str(), szTarget, sizeof szTarget), 0);
    EXPECT_EQ(std::strlen(szTarget), 1023u);
    EXPECT_EQ(UPDTHookRsyncTarget(longName.c_str(), szTarget, sizeof szTarget), -1);
    EXPECT_STREQ(szTarget, "");
}

int ReturnSeven()
{
    return 7;
}
int ReturnMinusOne()
{
    return -1;
}
int Return256()
{
    return 256;
}
int KilledBySignal()
{
    // The child dies here, so the return below is never reached. The run reports that as -1.
    raise(SIGKILL);
    return 0;
}
// 0 when the three standard streams are the null device.
int StdioIsNull()
{
    // Each stream is compared with /dev/null by device number and by being a character device. The
    // function returns 1 if /dev/null cannot be examined, and 10 + fd for the first stream that
    // differs.
    struct stat null {};
    if (stat("/dev/null", &null) != 0) {
        return 1;
    }
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode)) {
            return 10 + fd;
        }
    }
    return 0;
}

TEST(HookActionRun, GivesTheChildsExitStatus)
{
    struct Case {
        const char *name;
        int (*action)(void);
        int expected;
    };
    // Only the low 8 bits of an exit status reach the parent, so -1 becomes 255 and 256 becomes 0.
    const Case cases[] = {
        {"success", UPDTHookNoop, 0},
        {"failure", ReturnSeven, 7},
        {"-1 reaches the parent as 255", ReturnMinusOne, 255},
        {"only the low byte of the result survives", Return256, 0},
        {"a killed action did not finish", KilledBySignal, -1},
        {"the child's standard streams are the null device", StdioIsNull, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UPDTHookActionRun(c.action), c.expected);
    }
}

} // namespace
