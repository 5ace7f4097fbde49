// The core library's paths in directories others can write, one row per case: a planted file, link
// or directory is neither believed nor written into, while root's own is used as ever. (The marker
// switches and the key=value rewrites have tables of their own beside their other cases.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core.h"
#include "planted.h"
#include "sandbox.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// The uid given to every planted file or directory that another user owns; the expected refusal
// words "(it is owned by uid 1000)" in the tables below depend on this value, so the two change
// together.
constexpr uid_t kOtherUser = 1000;

// `text` as a regular expression that matches just it.
std::string RegexEscaped(const std::string &text)
{
    std::string out;
    for (const char ch : text) {
        // Each character that has a meaning in regex syntax gets a backslash in front of it. For
        // example, "(mode 0664)" becomes "\(mode 0664\)", so the expected refusal words,
        // parentheses included, match only as literal text.
        if (std::strchr("\\.^$|()[]{}*+?", ch) != nullptr) {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

// Sets the mode first and then the owner, on the host side of the device's tree, so each case gets
// exactly the mode in its table whatever default dev.dir or dev.file used. A failed assertion here
// returns from this helper only, though it still fails the test.
void Own(sandbox::Device &dev, const std::string &path, mode_t mode, uid_t owner)
{
    ASSERT_EQ(chmod(dev.host_path(path).c_str(), mode), 0) << path;
    ASSERT_EQ(chown(dev.host_path(path).c_str(), owner, owner), 0) << path;
}

// ---- The named-lock directory "/run/vexasdk/lock" ----

constexpr char kLockDir[] = "/run/vexasdk/lock";

// Each enumerator except kRootsOwn is one way the lock directory can be written to or swapped by
// someone other than root.
enum class LockDir {
    kRootsOwn,
    kWorldWritable,
    kStickyLikeTmp,
    kGroupWritable,
    kOtherUsers,
    kLinkToRootsDir
};

// `used` means the lock call is expected to succeed and leave its files in the directory. `why` is
// the reason expected at the end of the error line; it is null only in the case that is used.
struct LockCase {
    const char *name;
    LockDir dir;
    bool used;
    const char *why; // of the refusal
};

// The modes in the `why` words must match those the switch below sets. For example, kGroupWritable
// is given 0775, so the words say "mode 0775".
const LockCase kLockCases[] = {
    {"roots_own_directory", LockDir::kRootsOwn, true, nullptr},
    {"world_writable_directory", LockDir::kWorldWritable, false, "(others can write it, mode 0777)"},
    {"sticky_directory_like_tmp", LockDir::kStickyLikeTmp, false, "(others can write it, mode 1777)"},
    {"group_writable_directory", LockDir::kGroupWritable, false, "(others can write it, mode 0775)"},
    {"another_users_directory", LockDir::kOtherUsers, false, "(it is owned by uid 1000)"},
    {"link_to_roots_own_directory", LockDir::kLinkToRootsDir, false, "(it is a symbolic link)"},
};

// gtest prints a parameter through this overload in failure messages, so a failing case shows its
// table name rather than the struct's bytes.
void PrintTo(const LockCase &c, std::ostream *os)
{
    *os << c.name;
}

class SharedLockDir : public ::testing::TestWithParam<LockCase> {};

TEST_P(SharedLockDir, LockFilesAreMadeAndLockedOnlyInRootsOwnDirectory)
{
    SANDBOX_REQUIRE();
    const LockCase &c = GetParam();
    sandbox::Device dev;
    // Where the link points: root's own directory, which must stay as it is.
    const std::string elsewhere = "/run/elsewhere";
    // Except in root's own case, the directory is first made with dev.dir's default and then given
    // the table's mode and owner by Own.
    switch (c.dir) {
    case LockDir::kRootsOwn:
        dev.dir(kLockDir, 0755);
        break;
    case LockDir::kWorldWritable:
        dev.dir(kLockDir);
        Own(dev, kLockDir, 0777, 0);
        break;
    case LockDir::kStickyLikeTmp:
        dev.dir(kLockDir);
        Own(dev, kLockDir, 01777, 0);
        break;
    case LockDir::kGroupWritable:
        dev.dir(kLockDir);
        Own(dev, kLockDir, 0775, 0);
        break;
    case LockDir::kOtherUsers:
        dev.dir(kLockDir);
        Own(dev, kLockDir, 0755, kOtherUser);
        break;
    case LockDir::kLinkToRootsDir:
        // The target /run/elsewhere is root's, with mode 0755. Only the name kLockDir is a link,
        // so a refusal here can come only from the link itself.
        dev.dir(elsewhere, 0755).symlink(kLockDir, elsewhere);
        break;
    }
    // In the link case any lock file would land in the link's target, so that is where the
    // emptiness and count checks look.
    const std::string listed = c.dir == LockDir::kLinkToRootsDir ? elsewhere : std::string(kLockDir);

    // The error code is fetched only when the call fails, so a success always prints "0 0x0000".
    sandbox::Result r = dev.run([] {
        const int ret = VLIBCFileLock(VLIB_LOCK_HOST | 5, 0);
        std::printf("%d 0x%04X", ret, ret == 0 ? 0u : VLIBCErrGet());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    if (c.used) {
        EXPECT_EQ(r.out, "0 0x0000");
        // In root's own directory the call is expected to leave exactly 28 names behind.
        EXPECT_EQ(dev.names(listed).size(), 28u) << "every lock file is made";
        return;
    }
    EXPECT_EQ(r.out, "-1 0x0900");
    EXPECT_TRUE(dev.names(listed).empty()) << "no lock file is made there";
    // The error line names kLockDir, the path as asked for, even in the link case, and it ends
    // with the case's reason.
    EXPECT_THAT(r.log,
                Contains(AllOf(Field(&sandbox::LogLine::severity, LOG_ERR),
                               Field(&sandbox::LogLine::message,
                                     AllOf(HasSubstr("file_lock_check_dir.cpp:"),
                                           HasSubstr(std::string(kLockDir) +
                                                     " is not a directory of root's that only root may "
                                                     "write " +
                                                     c.why))))));
}

// The naming lambda gives each instance its table name as a suffix, so table names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dirs, SharedLockDir, ::testing::ValuesIn(kLockCases),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- Pid files ----

enum class PidFile { kRootsOwn, kOtherUsers, kLinkToRootsFile, kGroupWritable, kSecondName };

// A dirMode of 0 means the directory is not made and is used as it stands; this is how every
// "/tmp" row works. `believed` means the three pid calls are expected to see the live pid.
struct PidCase {
    const char *name;
    const char *dir; // "/tmp", or made with the mode and owner below
    mode_t dirMode;
    uid_t dirOwner;
    PidFile planted;
    bool believed;
};

// In /tmp every planted shape except root's own file is refused. Under /run/daemon the directory's
// own owner and mode decide whether a foreign file or a link is read.
const PidCase kPidCases[] = {
    {"roots_own_in_tmp", "/tmp", 0, 0, PidFile::kRootsOwn, true},
    {"other_users_in_tmp", "/tmp", 0, 0, PidFile::kOtherUsers, false},
    {"link_to_roots_pid_file_in_tmp", "/tmp", 0, 0, PidFile::kLinkToRootsFile, false},
    {"group_writable_in_tmp", "/tmp", 0, 0, PidFile::kGroupWritable, false},
    {"second_name_in_tmp", "/tmp", 0, 0, PidFile::kSecondName, false},
    {"other_users_in_another_users_directory", "/run/daemon", 0755, kOtherUser, PidFile::kOtherUsers, false},
    {"other_users_in_group_writable_directory", "/run/daemon", 0775, 0, PidFile::kOtherUsers, false},
    // Root's own directories are root's business: what stands there is read as ever.
    {"other_users_in_roots_own_directory", "/run/daemon", 0755, 0, PidFile::kOtherUsers, true},
    {"link_in_roots_own_directory", "/run/daemon", 0755, 0, PidFile::kLinkToRootsFile, true},
};

void PrintTo(const PidCase &c, std::ostream *os)
{
    *os << c.name;
}

class SharedPidFile : public ::testing::TestWithParam<PidCase> {};

TEST_P(SharedPidFile, ReadOnlyWhenRootsOwnWhereOthersWrite)
{
    SANDBOX_REQUIRE();
    const PidCase &c = GetParam();
    sandbox::Device dev;
    // A nonzero mode means the directory is made here and given the row's owner and mode before
    // anything is planted in it.
    if (c.dirMode != 0) {
        dev.dir(c.dir);
        Own(dev, c.dir, c.dirMode, c.dirOwner);
    }
    const std::string path = std::string(c.dir) + "/daemon.pid";
    // A live process that the runs see too: the test's own (the runs share its pid namespace).
    const std::string pid = std::to_string(getpid()) + "\n";
    switch (c.planted) {
    case PidFile::kRootsOwn:
        dev.file(path, pid, 0644);
        break;
    case PidFile::kOtherUsers:
        dev.file(path, pid, 0644);
        Own(dev, path, 0644, kOtherUser);
        break;
    case PidFile::kLinkToRootsFile:
        // The target is root's, with mode 0644, and holds the live pid, so a refusal here rests
        // only on the path being a symbolic link.
        dev.file("/etc/roots.pid", pid, 0644).symlink(path, "/etc/roots.pid");
        break;
    case PidFile::kGroupWritable:
        dev.file(path, pid, 0664);
        Own(dev, path, 0664, 0);
        break;
    case PidFile::kSecondName:
        dev.file("/tmp/roots.pid", pid, 0644);
        // A hard link gives root's own 0644 file a second name at `path`, raising its link count
        // to 2.
        ASSERT_EQ(link(dev.host_path("/tmp/roots.pid").c_str(), dev.host_path(path).c_str()), 0);
        break;
    }

    // In each run the pid is read, then signalled with 0, then checked for being alive. A believed
    // file prints the test's pid, then 0, then 1, while a refused one prints "-1 -1 0".
    sandbox::Result r = dev.run([&] {
        std::printf("%d %d %d", VLIBCProcPidFileRead(path.c_str()), VLIBCProcSignalByPidFile(path.c_str(), 0),
                    VLIBCProcAliveByPidFile(path.c_str()));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    if (c.believed) {
        EXPECT_EQ(r.out, std::to_string(getpid()) + " 0 1");
    } else {
        EXPECT_EQ(r.out, "-1 -1 0") << "the pid is not believed";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedPidFile, ::testing::ValuesIn(kPidCases),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- The refusal is logged once per path and kind of refusal in a process, naming the path and why ----

enum class Planted {
    kOtherUsers,
    kGroupWritable,
    kOtherWritable,
    kOtherUsersGroupWritable,
    kLink,
    kSecondName,
    kFifo
};

// `line` is the reason expected after the rule. `newModeEachTime` adds 010 to the file's mode
// before each later check. `thenLink` swaps the file for a link once, before the second check.
struct RefusalCase {
    const char *name;
    Planted planted;
    int32_t flags;
    const char *line; // after "file_trust.cpp:<line> /tmp/planted is not a file of "
    bool newModeEachTime =
        false; // the planter gives his file another mode others may write before each check
    // The planter puts a symbolic link in its place before the second check.
    bool thenLink = false;
};

constexpr char kRootsRule[] = "root's that only root may write, with one name";
constexpr char kEffectiveRule[] = "root's or the running user's that only its owner may write, with one name";

// "mode 0606" shows that a write bit for others alone, with no group write bit, is enough for a
// refusal. When both owner and mode fail, the words join both reasons with "; ".
const RefusalCase kRefusalCases[] = {
    {"other_users", Planted::kOtherUsers, VLIBC_TRUST_ROOT, "(it is owned by uid 1000)"},
    {"group_writable", Planted::kGroupWritable, VLIBC_TRUST_ROOT, "(others can write it, mode 0664)"},
    {"other_writable", Planted::kOtherWritable, VLIBC_TRUST_ROOT, "(others can write it, mode 0606)"},
    // The words name the mode; the refusal is the same, and said once.
    {"other_writable_new_mode_each_time", Planted::kOtherWritable, VLIBC_TRUST_ROOT,
     "(others can write it, mode 0606)", true},
    // Another kind of refusal at the same path is said too, once.
    {"group_writable_then_link", Planted::kGroupWritable, VLIBC_TRUST_ROOT,
     "(others can write it, mode 0664)", false, true},
    {"other_users_group_writable", Planted::kOtherUsersGroupWritable, VLIBC_TRUST_ROOT,
     "(it is owned by uid 1000; others can write it, mode 0664)"},
    {"link", Planted::kLink, VLIBC_TRUST_ROOT, "(it is a symbolic link)"},
    {"second_name", Planted::kSecondName, VLIBC_TRUST_ROOT, "(it has a second name, 2 links)"},
    {"fifo", Planted::kFifo, VLIBC_TRUST_ROOT, "(it is not a regular file)"},
    // The effective-user checks (a user's own cache) say so: not "root's" alone.
    {"other_users_effective_user", Planted::kOtherUsers, VLIBC_TRUST_EFFECTIVE_USER,
     "(it is owned by uid 1000)"},
    {"group_writable_effective_user", Planted::kGroupWritable, VLIBC_TRUST_EFFECTIVE_USER,
     "(others can write it, mode 0664)"},
    {"link_effective_user", Planted::kLink, VLIBC_TRUST_EFFECTIVE_USER, "(it is a symbolic link)"},
    {"second_name_effective_user", Planted::kSecondName, VLIBC_TRUST_EFFECTIVE_USER,
     "(it has a second name, 2 links)"},
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class SharedFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SharedFileRefusal, LoggedOnceForEachPathInAProcessWithWhy)
{
    SANDBOX_REQUIRE();
    const RefusalCase &c = GetParam();
    constexpr char kPath[] = "/tmp/planted";
    sandbox::Device dev;
    switch (c.planted) {
    case Planted::kOtherUsers:
        dev.file(kPath, "");
        Own(dev, kPath, 0644, kOtherUser);
        break;
    case Planted::kGroupWritable:
        dev.file(kPath, "");
        Own(dev, kPath, 0664, 0);
        break;
    case Planted::kOtherWritable:
        dev.file(kPath, "");
        Own(dev, kPath, 0606, 0);
        break;
    case Planted::kOtherUsersGroupWritable:
        dev.file(kPath, "");
        Own(dev, kPath, 0664, kOtherUser);
        break;
    case Planted::kLink:
        dev.file("/etc/roots", "", 0644).symlink(kPath, "/etc/roots");
        break;
    case Planted::kSecondName:
        dev.file("/tmp/roots", "", 0644);
        ASSERT_EQ(link(dev.host_path("/tmp/roots").c_str(), dev.host_path(kPath).c_str()), 0);
        break;
    case Planted::kFifo:
        ASSERT_EQ(mkfifo(dev.host_path(kPath).c_str(), 0644), 0);
        break;
    }
    // The link made inside the run points at /etc/roots, so root's file must exist there; the
    // refusal is then for the link, not for a missing target.
    if (c.thenLink) {
        dev.file("/etc/roots", "", 0644);
    }
    const int32_t flags = c.flags;
    const bool newMode = c.newModeEachTime;
    const bool thenLink = c.thenLink;
    sandbox::Result r = dev.run([flags, newMode, thenLink] {
        // Starts at the planted 0606. With newModeEachTime, the file is 0616, 0626 and then 0636
        // at the three later checks, yet only the first refusal, naming 0606, is logged.
        mode_t mode = 0606;
        bool linked = false;
        // A failed unlink, symlink or chmod makes the replant false. The next check is then
        // skipped and -2 is printed, which cannot match the expected output.
        const auto replant = [newMode, thenLink, &mode, &linked] {
            mode += 010;
            if (thenLink && !linked) {
                linked = true;
                return unlink("/tmp/planted") == 0 && symlink("/etc/roots", "/tmp/planted") == 0;
            }
            return !newMode || chmod("/tmp/planted", mode) == 0;
        };
        // The four checks of one path run in this order. The first refusal logs, and later
        // refusals of the same kind at that path add no line.
        const int fd = VLIBCFileOpenTrusted("/tmp/planted", flags);
        const int fd2 = replant() ? VLIBCFileOpenToBelieve("/tmp/planted", flags) : -2;
        const int32_t third = replant() ? VLIBCFileIsTrusted("/tmp/planted", flags) : -2;
        const int32_t fourth = replant() ? VLIBCFileIsTrusted("/tmp/planted", flags) : -2;
        // A refused path and a missing one both give 0 from the trust check, and the missing path
        // adds no refusal line, as the counted lines below show. The opens give -1.
        std::printf("%d %d %d %d %d", third, fd, fd2, fourth, VLIBCFileIsTrusted("/tmp/missing", flags));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 -1 -1 0 0");
    // Only error lines from file_trust.cpp are counted: one for the four checks, or two when the
    // second check meets a link instead of the planted file.
    std::vector<std::string> refused;
    for (const sandbox::LogLine &line : r.log) {
        if (line.severity == LOG_ERR && line.message.find("file_trust.cpp:") != std::string::npos) {
            refused.push_back(line.message);
        }
    }
    ASSERT_EQ(refused.size(), c.thenLink ? 2u : 1u) << ::testing::PrintToString(r.log_messages());
    const std::string rule = c.flags == VLIBC_TRUST_ROOT ? kRootsRule : kEffectiveRule;
    // The line number is left free as digits, and everything after it is matched literally through
    // RegexEscaped.
    EXPECT_THAT(refused[0], ::testing::MatchesRegex("file_trust\\.cpp:[0-9]+ /tmp/planted is not a file of " +
                                                    RegexEscaped(rule + " " + c.line) + ": taken as absent"));
    if (c.thenLink) {
        EXPECT_THAT(refused[1], ::testing::MatchesRegex(
                                    "file_trust\\.cpp:[0-9]+ /tmp/planted is not a file of " +
                                    RegexEscaped(rule + " (it is a symbolic link)") + ": taken as absent"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedFileRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(SharedFileRefusal, EachPathHasItsOwnLine)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/tmp/planted-a", "").file("/tmp/planted-b", "");
    Own(dev, "/tmp/planted-a", 0644, kOtherUser);
    Own(dev, "/tmp/planted-b", 0666, 0);
    // The open on planted-a runs before printf, whose arguments may be evaluated in any order.
    // That keeps planted-a's line first in the log.
    sandbox::Result r = dev.run([] {
        int fd = VLIBCFileOpenTrusted("/tmp/planted-a", VLIBC_TRUST_ROOT);
        std::printf("%d %d %d %d %d", VLIBCFileIsTrusted("/tmp/planted-a", VLIBC_TRUST_ROOT),
                    VLIBCFileIsRootMarker("/tmp/planted-a"), fd,
                    VLIBCFileIsTrusted("/tmp/planted-b", VLIBC_TRUST_ROOT),
                    VLIBCFileIsTrusted("/tmp/missing", VLIBC_TRUST_ROOT));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Reading planted-a as a root marker after its refusal gives 0 and adds no third line, so that
    // check shares the once-per-path record.
    EXPECT_EQ(r.out, "0 0 -1 0 0");
    std::vector<std::string> planted;
    for (const sandbox::LogLine &line : r.log) {
        if (line.severity == LOG_ERR && line.message.find("file_trust.cpp:") != std::string::npos) {
            planted.push_back(line.message);
        }
    }
    ASSERT_EQ(planted.size(), 2u) << ::testing::PrintToString(r.log_messages());
    EXPECT_THAT(planted[0], HasSubstr("/tmp/planted-a is not a file of root's"));
    EXPECT_THAT(planted[0], HasSubstr("(it is owned by uid 1000)"));
    EXPECT_THAT(planted[1], HasSubstr("/tmp/planted-b is not a file of root's"));
    EXPECT_THAT(planted[1], HasSubstr("(others can write it, mode 0666)"));
}

// ---- A new key=value file where others can put names ----

TEST(SharedKeyValueFile, NewFileInTmpIsNotMadeWritableByOthers)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.dir("/var/lib/upd", 0755);
    sandbox::Result r = dev.run([] {
        // A umask of 0 leaves nothing masked, so in root's own directory the new file gets 0666.
        // Any bits missing from the /tmp file's 0644 mode must come from the library.
        umask(0);
        std::printf("%d %d", VLIBCFileSetKeyValue("/tmp/update.message", "k", "v", nullptr),
                    VLIBCFileSetKeyValue("/var/lib/upd/conf", "k", "v", nullptr));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Each set call returns 1 when it made its file.
    EXPECT_EQ(r.out, "1 1");
    EXPECT_EQ(dev.mode("/tmp/update.message") & 07777, 0644u) << "a file no reader there could believe";
    EXPECT_EQ(dev.mode("/var/lib/upd/conf") & 07777, 0666u) << "root's own directory: as the umask says";
}

// A rewrite refused where others put names says which path and why, once in a process however
// often the file is rewritten, whichever rewrite meets it first, also when the planter gives his file
// to another of his users before each rewrite (the words name the owner; the refusal is the same).
TEST(SharedKeyValueFile, EveryRefusalSaysWhyOncePerPath)
{
    SANDBOX_REQUIRE();
    constexpr char kPath[] = "/tmp/kv";
    // No trust flag is passed to the rewrites, yet a path in a directory others can write is held
    // to the effective-user rule.
    const std::string kRule =
        std::string(kPath) + " in a directory others can write is not a file of " + kEffectiveRule;
    struct Case {
        sandbox::Planted planted;
        std::string line;
        bool newOwnerEachTime = false;
    };
    // The fifo and the directory share the same reason. The last row repeats the foreign owner but
    // hands the file to uid 1001 and then 1002 between rewrites.
    const Case cases[] = {
        {sandbox::Planted::kFifo, kRule + " (it is not a regular file): not rewritten"},
        {sandbox::Planted::kDirectory, kRule + " (it is not a regular file): not rewritten"},
        {sandbox::Planted::kOtherUsersFile, kRule + " (it is owned by uid 1000): not rewritten"},
        {sandbox::Planted::kOtherUsersFile, kRule + " (it is owned by uid 1000): not rewritten", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(sandbox::planted_name(c.planted)) +
                     (c.newOwnerEachTime ? ", new owner" : ""));
        sandbox::Device dev;
        ASSERT_TRUE(sandbox::plant(dev, kPath, c.planted));
        sandbox::Result r = dev.run([&] {
            // The set holds k=v for the VLIBCFileSetKeys rewrite. Returning 2 on failure makes
            // exited_with(0) fail rather than print misleading output.
            VLIBSzHash *set = VLIBCSzHashAlloc(512);
            if (set == nullptr || VLIBCSzHashSetValue(&set, "k", "v") < 0) {
                return 2;
            }
            // Before the second and the third rewrite, when the case asks: another owner.
            const auto owner = [&](uid_t uid) { return !c.newOwnerEachTime || chown(kPath, uid, uid) == 0; };
            const int32_t first = VLIBCFileSetKeyValue(kPath, "k", "v", nullptr);
            const int32_t second = owner(1001) ? VLIBCFileSetKeys(kPath, set, nullptr, nullptr) : 3;
            const int32_t third = owner(1002) ? VLIBCFileSetKeyValue(kPath, "k", "w", nullptr) : 3;
            std::printf("%d %d %d", first, second, third);
            VLIBCSzHashFree(set);
            // The file is handed back to the planter's uid before the run ends, or the run returns
            // 4. The file then has its planted owner again when planted_changes inspects it, and
            // that check must report nothing.
            return owner(sandbox::kPlanterUid) ? 0 : 4;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "-1 -1 -1");
        EXPECT_EQ(sandbox::planted_changes(dev, kPath, c.planted), "");
        // ElementsAre with a single matcher requires the whole log of the run, not just its error
        // lines, to be this one line, whichever of the three rewrites met the file first.
        EXPECT_THAT(r.log_messages(), ::testing::ElementsAre(::testing::MatchesRegex(
                                          "file_set_key_value\\.cpp:[0-9]+ " + RegexEscaped(c.line))));
    }
}

} // namespace
