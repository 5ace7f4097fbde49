// The update hooks called directly in the device-root sandbox: the row and table runners on tables
// of test actions, the fixed tables against the build number of the device, the vault re-key on a
// device with a vault, and the cluster peer preparation with a fake cluster tool, rsync and
// crm_node around the real sed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <syslog.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "hook.h"
#include "hook_branch.h"
#include "sandbox.h"

#include "../vault/vault_keys.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Marked actions append their ids here, one per line, so a case can read back which rows ran and
// in what order.
constexpr char kRan[] = "/tmp/ran";

// The hook sources' messages as "file: text", the line number left out; the libraries' own lines
// (the vault's, the core's) are left out too.
std::vector<std::string> HookLog(const sandbox::Result &r)
{
    // Keeps only lines from the hook sources and drops the line number: "hook_row_run.cpp:42 bad
    // parameter" becomes "hook_row_run.cpp: bad parameter". Lines from other sources do not match
    // and are not returned.
    static const std::regex kPrefix(
        R"(^((hook_[a-z_]+|update_vexa_pki_vault_key|prepare_ha_peer)\.cpp):\d+ (.*)$)");
    std::vector<std::string> out;
    for (const sandbox::LogLine &l : r.log) {
        std::smatch m;
        if (std::regex_match(l.message, m, kPrefix)) {
            // Each hook line that matches must be logged at LOG_ERR, so a severity change shows up
            // in every test that uses HookLog.
            EXPECT_EQ(l.severity, LOG_ERR) << l.message;
            out.push_back(m[1].str() + ": " + m[3].str());
        }
    }
    return out;
}

// Runs fn in the device; its result is printed, so -1 stays -1.
sandbox::Result Call(sandbox::Device &dev, const std::function<int()> &fn)
{
    return dev.run([fn] {
        // The result travels through stdout as text rather than as the exit status, which would
        // turn -1 into 255. The flush makes sure it lands in r.out before the lambda returns 0.
        std::printf("%d", fn());
        std::fflush(stdout);
        return 0;
    });
}

// An action that notes its id in kRan and returns Result.
template <int Id, int Result> int Marked()
{
    // Each template instance is a distinct plain function, so it can be stored as the action of a
    // UPDT_HOOK_INFO row. If the file cannot be opened, nothing is noted but Result is still
    // returned.
    if (FILE *fp = std::fopen(kRan, "a")) {
        std::fprintf(fp, "%d\n", Id);
        std::fclose(fp);
    }
    return Result;
}

// The row tests expect "-1", the failure line and an empty kRan for this action. Together with -1
// coming back as 255, the rows show that an action's result reaches the runner as a process exit
// status.
int Killed()
{
    raise(SIGKILL);
    return 0;
}

std::string Ran(const sandbox::Device &dev)
{
    // A case where no action ran reads as "", not as a missing file.
    return dev.exists(kRan) ? dev.read(kRan) : "";
}

// One device is shared by all the cases of a test, so Fresh must run before each case to clear the
// ids left by the previous one.
class HookRunner : public ::testing::Test {
  protected:
    // Skips the whole fixture where the device sandbox is not available.
    void SetUp() override { SANDBOX_REQUIRE(); }
    void Fresh()
    {
        if (dev_.exists(kRan)) {
            dev_.remove(kRan);
        }
    }
    sandbox::Device dev_;
};

// A row with version 0 runs for every build and logs only on failure. A row with version 23722
// runs, and logs that it does, for builds 23721, 23722 and the unknown build 0, and skips 23723
// without a line. Both sides are compared unsigned: build 0xFFFFFFFF skips the row, and version
// 0xFFFFFFFF runs for 0xFFFFFFFE but is logged signed, as -1.
TEST_F(HookRunner, RowRunsForItsBuildsOnly)
{
    struct Case {
        const char *name;
        UPDT_HOOK_INFO row;
        uint32_t build;
        std::string out;
        std::string ran;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"every build, success", {0, Marked<1, 0>, UPDT_HOOK_HARD}, 99999, "0", "1\n", {}},
        {"every build, failure",
         {0, Marked<1, 3>, UPDT_HOOK_HARD},
         0,
         "3",
         "1\n",
         {"hook_row_run.cpp: failed to execute action: 0"}},
        {"an older build runs it",
         {23722, Marked<1, 0>, UPDT_HOOK_SOFT},
         23721,
         "0",
         "1\n",
         {"hook_row_run.cpp: execute hook action for version: 23722"}},
        {"its own build runs it; -1 comes back as 255",
         {23722, Marked<1, -1>, UPDT_HOOK_SOFT},
         23722,
         "255",
         "1\n",
         {"hook_row_run.cpp: execute hook action for version: 23722",
          "hook_row_run.cpp: failed to execute action: 23722"}},
        {"an unknown build (0) runs it",
         {23722, Marked<1, 0>, UPDT_HOOK_SOFT},
         0,
         "0",
         "1\n",
         {"hook_row_run.cpp: execute hook action for version: 23722"}},
        {"a newer build skips it quietly", {23722, Marked<1, -1>, UPDT_HOOK_SOFT}, 23723, "0", "", {}},
        {"compared unsigned: the highest build skips it",
         {23722, Marked<1, 0>, UPDT_HOOK_SOFT},
         0xFFFFFFFFu,
         "0",
         "",
         {}},
        {"compared unsigned: the highest version serves every build",
         {0xFFFFFFFFu, Marked<1, 0>, UPDT_HOOK_SOFT},
         0xFFFFFFFEu,
         "0",
         "1\n",
         {"hook_row_run.cpp: execute hook action for version: -1"}},
        {"a killed action failed",
         {0, Killed, UPDT_HOOK_HARD},
         1,
         "-1",
         "",
         {"hook_row_run.cpp: failed to execute action: 0"}},
        {"a row without an action is refused",
         {0, nullptr, 0},
         1,
         "-1",
         "",
         {"hook_row_run.cpp: bad parameter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // The row and build are copied into the lambda so they are captured by value when it runs
        // in the device.
        const UPDT_HOOK_INFO row = c.row;
        const uint32_t build = c.build;
        sandbox::Result r = Call(dev_, [row, build] { return UPDTHookRowRun(&row, build); });
        // exited_with(0) shows the wrapper in the device finished, even in the case where the
        // action itself was killed.
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(Ran(dev_), c.ran);
        EXPECT_EQ(HookLog(r), c.log);
    }

    // A null row is refused just like a row without an action, with the same "bad parameter" line.
    sandbox::Result r = Call(dev_, [] { return UPDTHookRowRun(nullptr, 0); });
    EXPECT_EQ(r.out, "-1");
    EXPECT_THAT(HookLog(r), ElementsAre("hook_row_run.cpp: bad parameter"));
}

// In a pre table (fPre 1) a failed hard row stops the table and its result is returned, with -1
// seen as 255. Failed soft rows only leave the row runner's lines. In a post table (fPre 0) every
// row runs, each failure adds a "post-hook of version" line, and the table still returns 0.
TEST_F(HookRunner, HardPreRowsStopTheTableSoftOnesAndPostRowsDoNot)
{
    struct Case {
        const char *name;
        std::vector<UPDT_HOOK_INFO> rows; // the end row is added
        int fPre;
        uint32_t build;
        std::string out;
        std::string ran;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"pre: a failed hard row ends the table with its result",
         {{0, Marked<1, 0>, UPDT_HOOK_HARD},
          {0, Marked<2, 5>, UPDT_HOOK_HARD},
          {0, Marked<3, 0>, UPDT_HOOK_SOFT}},
         1,
         0,
         "5",
         "1\n2\n",
         {"hook_row_run.cpp: failed to execute action: 0",
          "hook_rows_run.cpp: upgrade flow is interruptted by hard type pre-hook, err=5"}},
        {"pre: an action's -1 ends the table with 255",
         {{0, Marked<1, -1>, UPDT_HOOK_HARD}, {0, Marked<2, 0>, UPDT_HOOK_HARD}},
         1,
         0,
         "255",
         "1\n",
         {"hook_row_run.cpp: failed to execute action: 0",
          "hook_rows_run.cpp: upgrade flow is interruptted by hard type pre-hook, err=255"}},
        {"pre: failed soft rows only leave their row runner's line",
         {{0, Marked<1, 7>, UPDT_HOOK_SOFT},
          {0, Marked<2, 0>, UPDT_HOOK_HARD},
          {23722, Marked<3, -1>, UPDT_HOOK_SOFT}},
         1,
         100,
         "0",
         "1\n2\n3\n",
         {"hook_row_run.cpp: failed to execute action: 0",
          "hook_row_run.cpp: execute hook action for version: 23722",
          "hook_row_run.cpp: failed to execute action: 23722"}},
        {"pre: a hard row for older builds is skipped on a newer one",
         {{23722, Marked<1, 9>, UPDT_HOOK_HARD}, {0, Marked<2, 0>, UPDT_HOOK_HARD}},
         1,
         30000,
         "0",
         "2\n",
         {}},
        {"post: every row runs and the table succeeds",
         {{0, Marked<1, 4>, UPDT_HOOK_HARD},
          {23722, Marked<2, 6>, UPDT_HOOK_SOFT},
          {0, Marked<3, 0>, UPDT_HOOK_HARD}},
         0,
         0,
         "0",
         "1\n2\n3\n",
         {"hook_row_run.cpp: failed to execute action: 0",
          "hook_rows_run.cpp: post-hook of version 0 failed, err=4",
          "hook_row_run.cpp: execute hook action for version: 23722",
          "hook_row_run.cpp: failed to execute action: 23722",
          "hook_rows_run.cpp: post-hook of version 23722 failed, err=6"}},
        {"an empty table", {}, 1, 0, "0", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        std::vector<UPDT_HOOK_INFO> table = c.rows;
        // UPDTHookRowsRun gets only a pointer, so the table needs the end row with a null action;
        // an empty table is just this row and returns 0.
        table.push_back({0, nullptr, 0});
        const int fPre = c.fPre;
        const uint32_t build = c.build;
        sandbox::Result r =
            Call(dev_, [table, fPre, build] { return UPDTHookRowsRun(table.data(), fPre, build); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(Ran(dev_), c.ran);
        EXPECT_EQ(HookLog(r), c.log);
    }
}

// The fixed tables on a device without a cluster and without a vault: the re-key row is the only
// one that shows, by its lines, and it fails softly.
TEST_F(HookRunner, FixedTablesFollowTheBuildNumberOfTheDevice)
{
    // The lines that show the fixed table's re-key row ran and failed. It fails at load because
    // these devices hold no vault.
    const std::vector<std::string> kReKeyRan = {
        "hook_row_run.cpp: execute hook action for version: 23722",
        "update_vexa_pki_vault_key.cpp: UpdateVexaPKIVaultKey fail (load)",
        "hook_row_run.cpp: failed to execute action: 23722",
    };
    // Logged only when the VERSION file is missing or its build number overflows its buffer.
    const std::string kNoBuild = "hook_table_run.cpp: Failed to get buildnum from /etc.defaults/VERSION";
    struct Case {
        const char *version; // nullptr: no VERSION file
        int fPre;
        bool reKey;
        bool noBuildLine;
    };
    // The re-key row, version 23722, runs only in the pre table, for builds up to 23722 or an
    // unknown build. "" and "unknown" count as build 0 without the no-build line. A missing file
    // or an overlong value also counts as build 0, but with that line. fPre 0 and 2 never show the
    // row, and "majorversion" does not confuse the build parse.
    const Case cases[] = {
        {"buildnumber=\"23721\"\n", 1, true, false},
        {"buildnumber=\"23722\"\n", 1, true, false},
        {"buildnumber=\"23723\"\n", 1, false, false},
        {"majorversion=\"7\"\nbuildnumber=\"42218\"\n", 1, false, false},
        {"buildnumber=\"\"\n", 1, true, false},
        {"buildnumber=\"unknown\"\n", 1, true, false},
        {"buildnumber=\"1234567890123456\"\n", 1, true, true}, // longer than its buffer
        {nullptr, 1, true, true},
        {nullptr, 0, false, true},
        {nullptr, 2, false, true},
        {"buildnumber=\"23000\"\n", 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.version ? c.version : "(no file)") << " table " << c.fPre);
        // The VERSION file is written or removed on each pass because the device is shared across
        // cases.
        if (c.version != nullptr) {
            dev_.file("/etc.defaults/VERSION", c.version);
        } else if (dev_.exists("/etc.defaults/VERSION")) {
            dev_.remove("/etc.defaults/VERSION");
        }
        const int fPre = c.fPre;
        sandbox::Result r = Call(dev_, [fPre] { return UPDTHookTableRun(fPre); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // The result is 0 on every case, including the re-key failure, because that row is soft.
        EXPECT_EQ(r.out, "0");
        std::vector<std::string> expected;
        if (c.noBuildLine) {
            expected.push_back(kNoBuild);
        }
        if (c.reKey) {
            expected.insert(expected.end(), kReKeyRan.begin(), kReKeyRan.end());
        }
        EXPECT_EQ(HookLog(r), expected);
    }
}

// ---- The vault re-key ----

const char *const kPrivateLibs[] = {
    "/var/packages/Crateon/target/lib/libvexapki.so",
    "/var/packages/Crateon/target/lib/libvexapki.so.6",
    "/var/packages/Hyperlume/target/lib/libvexapki.so",
    "/var/packages/Hyperlume/target/lib/libvexapki.so.6",
    "/var/packages/Postquill-Server/target/lib/libvexapki.so",
    "/var/packages/Postquill-Server/target/lib/libvexapki.so.6",
    "/var/packages/Swiftlane/target/lib/libvexapki.so",
    "/var/packages/Swiftlane/target/lib/libvexapki.so.6",
};
// Not in kPrivateLibs; it stays on the device to show that the re-key removes only the listed
// files.
constexpr char kOtherLib[] = "/var/packages/Crateon/target/lib/libvexapki.so.7";

class VaultReKey : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        // sodium_init must succeed before randombytes_buf fills the vault content.
        ASSERT_GE(sodium_init(), 0);
        dev_ = std::make_unique<sandbox::Device>();
        StageVaultDevice(*dev_);
        // The list goes in pairs: the even entry becomes a file, and the odd entry after it
        // becomes a symbolic link to it.
        for (size_t i = 0; i < std::size(kPrivateLibs); i += 2) {
            dev_->file(kPrivateLibs[i], "ELF").symlink(kPrivateLibs[i + 1], kPrivateLibs[i]);
        }
        dev_->file(kOtherLib, "ELF");
        // The vault content is 496 random bytes, fresh for each test, so a match after unsealing
        // cannot be a coincidence.
        content_.assign(496, '\0');
        randombytes_buf(content_.data(), content_.size());
    }
    std::vector<std::string> LibsLeft() const
    {
        // Returns the listed libraries still present, in list order, for comparison with
        // ElementsAreArray.
        std::vector<std::string> left;
        for (const char *szPath : kPrivateLibs) {
            if (dev_->exists(szPath)) {
                left.push_back(szPath);
            }
        }
        return left;
    }

    const DeviceKeys keys_;
    Bytes content_;
    std::unique_ptr<sandbox::Device> dev_;
};

TEST_F(VaultReKey, LegacyVaultGetsTheCurrentKeyAndThePrivateLibrariesGo)
{
    // Sealed with the legacy key at mode 0600; after the re-key it must open with the current key
    // and be mode 0400.
    dev_->file(kVault, Seal(content_, keys_.legacy, keys_.nonce), 0600);
    sandbox::Result r = Call(*dev_, UpdateVexaPKIVaultKey);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0");
    EXPECT_THAT(HookLog(r), IsEmpty());
    EXPECT_EQ(Unseal(dev_->read(kVault), keys_.current, keys_.nonce), content_);
    EXPECT_EQ(dev_->mode(kVault) & 07777, 0400u);
    EXPECT_THAT(LibsLeft(), IsEmpty());
    EXPECT_TRUE(dev_->exists(kOtherLib)) << "only the listed files go";
}

TEST_F(VaultReKey, VaultWithTheCurrentKeyIsLeftAlone)
{
    const Bytes sealed = Seal(content_, keys_.current, keys_.nonce);
    // Written 0644 on purpose; the test expects the file left byte for byte but its mode changed
    // to 0400.
    dev_->file(kVault, sealed, 0644);
    sandbox::Result r = Call(*dev_, UpdateVexaPKIVaultKey);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0");
    EXPECT_THAT(HookLog(r), ElementsAre("update_vexa_pki_vault_key.cpp: new vault, skip update"));
    EXPECT_EQ(dev_->read(kVault), sealed);
    EXPECT_EQ(dev_->mode(kVault) & 07777, 0400u) << "closed on every path";
    // When the vault needs no re-key, the private libraries stay.
    EXPECT_THAT(LibsLeft(), ElementsAreArray(kPrivateLibs));
}

TEST_F(VaultReKey, FailuresKeepTheVaultAndTheLibraries)
{
    // No vault at all: nothing opens with either key.
    sandbox::Result r = Call(*dev_, UpdateVexaPKIVaultKey);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1");
    EXPECT_THAT(HookLog(r), ElementsAre("update_vexa_pki_vault_key.cpp: UpdateVexaPKIVaultKey fail (load)"));
    EXPECT_THAT(LibsLeft(), ElementsAreArray(kPrivateLibs));

    // A full vault filesystem: the new vault cannot be written, the legacy one stays whole.
    const Bytes legacy = Seal(content_, keys_.legacy, keys_.nonce);
    // A 4096-byte volume leaves no room for the re-sealed vault. The test expects a flush failure
    // and the legacy bytes unchanged.
    dev_->volume("/.system_info", 4096).file(kVault, legacy, 0400);
    r = Call(*dev_, UpdateVexaPKIVaultKey);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1");
    EXPECT_THAT(HookLog(r), ElementsAre("update_vexa_pki_vault_key.cpp: UpdateVexaPKIVaultKey fail (flush)"));
    EXPECT_EQ(dev_->read(kVault), legacy);
    EXPECT_THAT(LibsLeft(), ElementsAreArray(kPrivateLibs));
}

// ---- The cluster peer preparation ----

constexpr char kHATool[] = "/usr/vexa/vexaha/sbin/vexaha";
// The cluster event script that the preparation edits with sed and then sends to the peer.
constexpr char kScript[] = "/tmp/ha/handle_ais.sh";
constexpr char kScriptHead[] = "#!/bin/sh\n"
                               "log() { echo \"$1\" >> /tmp/ha/log; }\n"
                               "case \"$1\" in\n"
                               "\"STOP\")\n"
                               "\tlog \"[STOP]\"\n"
                               "\t;;\n";
// The sed inserts the UPDT_PRE branch right before this line; the two spaces in "STRUCT  " are
// part of the line it is addressed to.
constexpr char kScriptTail[] = "\"STRUCT  \")\n"
                               "\tlog \"[STRUCT]\"\n"
                               "\t;;\n"
                               "esac\n";

// The cluster tool answering its three questions with these outputs.
sandbox::FakeTool HATool(const std::string &status, const std::string &name, const std::string &ip)
{
    // Each answer is printed with printf '%s', so trailing newlines and blanks reach the hook
    // exactly as given. The answers sit inside single quotes, so none may contain a single quote.
    sandbox::FakeTool tool(kHATool);
    tool.script = "case \"$1\" in\n"
                  "--status) printf '%s' '" +
                  status +
                  "' ;;\n"
                  "--remote-name) printf '%s' '" +
                  name +
                  "' ;;\n"
                  "--remote-drbdip) printf '%s' '" +
                  ip +
                  "' ;;\n"
                  "esac\n";
    return tool;
}

// Only the argument vectors are kept, so calls compare with nested ElementsAre.
std::vector<std::vector<std::string>> Argvs(const sandbox::Device &dev, const std::string &tool)
{
    std::vector<std::vector<std::string>> argvs;
    for (const sandbox::ToolCall &call : dev.tool_calls(tool)) {
        argvs.push_back(call.argv);
    }
    return argvs;
}

class PeerPrepare : public ::testing::Test {
  protected:
    // Tests call SetUp again to get a fresh device between cases; make_unique replaces the
    // previous device.
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
        // The active node of a running, healthy cluster.
        dev_->file("/tmp/.ha.running", "")
            .file("/tmp/ha_role_active", "")
            .file(kScript, std::string(kScriptHead) + kScriptTail, 0755)
            .tool(HATool("healthy\n", "vexa-b\n", "169.254.1.2\n"))
            .tool(sandbox::FakeTool("/usr/bin/rsync"))
            .tool(sandbox::FakeTool("/bin/crm_node"));
    }
    sandbox::Result Prepare() { return Call(*dev_, UPDTPrepareHAPeer); }
    // Script edits are detected by comparing the script to the untouched head and tail.
    bool ScriptUntouched() const { return dev_->read(kScript) == std::string(kScriptHead) + kScriptTail; }

    std::unique_ptr<sandbox::Device> dev_;
};

std::string EditedScript()
{
    // The expected script after one run: the head, each branch line with its newline, then the
    // tail.
    std::string text = kScriptHead;
    for (const std::string &line : ExpectedUpdtPreBranch()) {
        text += line + "\n";
    }
    return text + kScriptTail;
}

TEST_F(PeerPrepare, InsertsTheBranchSendsTheScriptAndTellsThePeer)
{
    sandbox::Result r = Prepare();
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0");
    EXPECT_THAT(HookLog(r), IsEmpty());

    // The real sed put the branch right before the line it is addressed to; the script still parses.
    EXPECT_EQ(dev_->read(kScript), EditedScript());
    // sh -n only parses the edited script and runs none of it.
    sandbox::Result syntax = dev_->exec("/bin/sh", {"sh", "-n", kScript});
    EXPECT_TRUE(syntax.exited_with(0)) << syntax.describe();

    // The cluster tool is asked exactly three questions, in this order, before anything is sent.
    EXPECT_THAT(Argvs(*dev_, kHATool),
                ElementsAre(ElementsAre(kHATool, "--status"), ElementsAre(kHATool, "--remote-name"),
                            ElementsAre(kHATool, "--remote-drbdip")));
    EXPECT_THAT(Argvs(*dev_, "/usr/bin/rsync"),
                ElementsAre(ElementsAre("/usr/bin/rsync", "--port=874", "-ltsRcp",
                                        "--password-file=/hbz/pqnz/elgndv/xae/vylnzjxd/auide.ua", "--",
                                        kScript, "root@169.254.1.2::vexaha_root")));
    EXPECT_THAT(Argvs(*dev_, "/bin/crm_node"),
                ElementsAre(ElementsAre("/bin/crm_node", "--node=vexa-b", "--mesg=UPDT_PRE")));

    // A second run inserts the branch a second time.
    r = Prepare();
    EXPECT_EQ(r.out, "0");
    std::string twice = EditedScript();
    // A second run adds another copy of the branch before the tail. The text between the end of
    // the head and the start of the tail, which is the branch, is therefore inserted a second time
    // at tail.
    const size_t tail = twice.size() - std::string(kScriptTail).size();
    twice.insert(tail, twice.substr(std::string(kScriptHead).size(), tail - std::string(kScriptHead).size()));
    EXPECT_EQ(dev_->read(kScript), twice);
}

TEST_F(PeerPrepare, IPv6PeerIsNamedInBrackets)
{
    // Replaces the fake tool so the peer address is IPv6; the rsync target must put it in
    // brackets.
    dev_->tool(HATool("healthy\n", "vexa-b\n", "fd00::2\n"));
    sandbox::Result r = Prepare();
    EXPECT_EQ(r.out, "0") << r.describe();
    const std::vector<sandbox::ToolCall> calls = dev_->tool_calls("/usr/bin/rsync");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv.back(), "root@[fd00::2]::vexaha_root");
}

TEST_F(PeerPrepare, NothingToDoOffTheActiveNodeOfARunningCluster)
{
    struct Case {
        const char *name;
        std::function<void(sandbox::Device &)> setup;
    };
    const Case cases[] = {
        {"cluster not running",
         [](sandbox::Device &d) { d.remove("/tmp/.ha.running").file("/tmp/.ha.not.running", ""); }},
        {"passive node", [](sandbox::Device &d) { d.remove("/tmp/ha_role_active"); }},
        {"cluster package marker present",
         [](sandbox::Device &d) { d.file("/var/packages/Twinhold/INFO", ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new healthy device before its one change is applied.
        SetUp();
        c.setup(*dev_);
        sandbox::Result r = Prepare();
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0");
        EXPECT_THAT(HookLog(r), IsEmpty());
        // Off the active node of a running cluster, or with the package marker present, the hook
        // returns 0 without asking the tool or touching the script.
        EXPECT_THAT(dev_->tool_calls(kHATool), IsEmpty());
        EXPECT_TRUE(ScriptUntouched());
    }
}

TEST_F(PeerPrepare, ClusterToolAnswersDecideBeforeAnythingIsTouched)
{
    struct Case {
        const char *name;
        std::string status, remoteName, remoteIp;
        bool noTool;
        std::string out;
        std::vector<std::string> log;
    };
    // Every case is decided from the tool's answers before any write. An unhealthy status returns
    // 0 with a line naming its first word, cut to 63 characters. A missing tool, an empty status,
    // a blank peer name, or a peer address that is missing, empty, or holds a colon path, a
    // leading dash or a slash returns -1.
    const Case cases[] = {
        {"not healthy",
         "degraded\n",
         "vexa-b\n",
         "169.254.1.2\n",
         false,
         "0",
         {"prepare_ha_peer.cpp: HA is not healthy(degraded), skip run pre hook"}},
        {"only the first word counts",
         "healthy-ish now\n",
         "vexa-b\n",
         "169.254.1.2\n",
         false,
         "0",
         {"prepare_ha_peer.cpp: HA is not healthy(healthy-ish), skip run pre hook"}},
        {"status word cut to 63 characters",
         std::string(70, 'h') + "\n",
         "",
         "",
         false,
         "0",
         {"prepare_ha_peer.cpp: HA is not healthy(" + std::string(63, 'h') + "), skip run pre hook"}},
        {"no cluster tool", "", "", "", true, "-1", {"prepare_ha_peer.cpp: Failed to get HA status"}},
        {"no status word", "\n", "", "", false, "-1", {"prepare_ha_peer.cpp: Failed to get HA status"}},
        {"no peer name",
         "healthy\n",
         "  \n",
         "169.254.1.2\n",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote host name"}},
        {"no peer address",
         "healthy\n",
         "vexa-b\n",
         "",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote drbd ip"}},
        {"empty peer address",
         "healthy\n",
         "vexa-b\n",
         "\nx\n",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote drbd ip"}},
        {"address that names a remote-shell target",
         "healthy\n",
         "vexa-b\n",
         "evil:/root\n",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote drbd ip"}},
        {"address that reads as an option",
         "healthy\n",
         "vexa-b\n",
         "-e sh\n",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote drbd ip"}},
        {"address with a path",
         "healthy\n",
         "vexa-b\n",
         "a/../../etc\n",
         false,
         "-1",
         {"prepare_ha_peer.cpp: Failed to get remote drbd ip"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.noTool) {
            dev_->remove(kHATool);
        } else {
            dev_->tool(HATool(c.status, c.remoteName, c.remoteIp));
        }
        sandbox::Result r = Prepare();
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(HookLog(r), c.log);
        // The script, rsync and crm_node are checked on every case, so a refusal that edited or
        // sent anything first would fail here.
        EXPECT_TRUE(ScriptUntouched());
        EXPECT_THAT(dev_->tool_calls("/usr/bin/rsync"), IsEmpty());
        EXPECT_THAT(dev_->tool_calls("/bin/crm_node"), IsEmpty());
    }
}

TEST_F(PeerPrepare, ScriptThatIsALinkIsNotEdited)
{
    // kScript becomes a symbolic link to a root-only file. The hook must refuse it and leave both
    // the link and its target as they were.
    dev_->file("/etc/secret", "s3cret\n", 0600).remove(kScript).symlink(kScript, "/etc/secret");
    sandbox::Result r = Prepare();
    EXPECT_EQ(r.out, "-1") << r.describe();
    EXPECT_THAT(
        HookLog(r),
        ElementsAre("prepare_ha_peer.cpp: refuse to run /tmp/ha/handle_ais.sh: not a regular file owned by "
                    "root and writable only by it, with one name (it is a symbolic link)",
                    "prepare_ha_peer.cpp: Failed to sed file: /tmp/ha/handle_ais.sh"));
    EXPECT_EQ(dev_->read("/etc/secret"), "s3cret\n");
    EXPECT_EQ(dev_->mode(kScript) & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_THAT(dev_->tool_calls("/usr/bin/rsync"), IsEmpty());
}

TEST_F(PeerPrepare, FailedSyncOrMessageFails)
{
    // rsync refused: the peer is not told.
    dev_->tool(sandbox::FakeTool("/usr/bin/rsync", "", 5));
    sandbox::Result r = Prepare();
    EXPECT_EQ(r.out, "-1") << r.describe();
    EXPECT_THAT(HookLog(r),
                ElementsAre("prepare_ha_peer.cpp: Failed to sync the updated handle ais file to remote"));
    EXPECT_THAT(dev_->tool_calls("/bin/crm_node"), IsEmpty());

    // crm_node killed on the way.
    SetUp();
    sandbox::FakeTool crmNode("/bin/crm_node");
    // The fake crm_node kills its own shell, so it never exits normally and the hook reports a
    // failed send.
    crmNode.script = "kill -9 $$\n";
    dev_->tool(crmNode);
    r = Prepare();
    EXPECT_EQ(r.out, "-1") << r.describe();
    EXPECT_THAT(HookLog(r), ElementsAre("prepare_ha_peer.cpp: Failed to send ais to remote"));

    // crm_node that only reports a failure: its exit status is not looked at.
    SetUp();
    // crm_node exits with 1, yet the hook returns 0 and logs nothing.
    dev_->tool(sandbox::FakeTool("/bin/crm_node", "", 1));
    r = Prepare();
    EXPECT_EQ(r.out, "0") << r.describe();
    EXPECT_THAT(HookLog(r), IsEmpty());
}

} // namespace
