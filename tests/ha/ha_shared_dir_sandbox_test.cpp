// Every place where the HA library reads, believes or rewrites a name in a directory that others
// can write (/tmp, or a run directory anyone may write): a file another user put there, a link, a
// file others may write, a file with a second name or a directory that is not root's own is never
// believed, and nothing is written into it or through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

using testing::Contains;
using testing::HasSubstr;

constexpr uid_t kOtherUser = 1000;

// How the name at the site's path was put there.
enum class Plant {
    kOtherUsersFile,   // a file of another user, mode 0644
    kLink,             // a symbolic link to root's file "/etc/roots-own"
    kGroupWritable,    // root's file, mode 0664
    kTwoNames,         // a second name of root's file "/tmp/roots-own"
    kOtherUsersDir,    // the directory at the path belongs to another user
    kGroupWritableDir, // the directory at the path is root's, mode 0775
    kLinkedDir,        // the path is a link to root's directory "/etc/ha-real"
};

// Puts `contents` at `path` as `plant` says (for the directory plants, into the status file of
// the directory at `path`).
void PlantAt(sandbox::Device &dev, Plant plant, const std::string &path, const std::string &contents)
{
    switch (plant) {
    case Plant::kOtherUsersFile:
        dev.file(path, contents);
        ASSERT_EQ(chown(dev.host_path(path).c_str(), kOtherUser, kOtherUser), 0);
        break;
    case Plant::kLink:
        dev.file("/etc/roots-own", contents).symlink(path, "/etc/roots-own");
        break;
    case Plant::kGroupWritable:
        dev.file(path, contents, 0664);
        break;
    case Plant::kTwoNames:
        dev.file("/tmp/roots-own", contents);
        ASSERT_EQ(link(dev.host_path("/tmp/roots-own").c_str(), dev.host_path(path).c_str()), 0);
        break;
    case Plant::kOtherUsersDir:
        dev.file(path + "/ha_node_status", contents);
        ASSERT_EQ(chown(dev.host_path(path).c_str(), kOtherUser, kOtherUser), 0);
        break;
    case Plant::kGroupWritableDir:
        dev.file(path + "/ha_node_status", contents).dir(path, 0775);
        break;
    case Plant::kLinkedDir:
        if (dev.exists(path + "/ha_node_status")) {
            dev.remove(path + "/ha_node_status");
        }
        if (dev.exists(path)) {
            dev.remove(path);
        }
        dev.file("/etc/ha-real/ha_node_status", contents).symlink(path, "/etc/ha-real");
        break;
    }
}

// Inside the run: what is at `path` now, "none", "link", "dir <uid> <mode>" or
// "<uid> <mode> <contents>".
std::string State(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "none";
    }
    if (S_ISLNK(st.st_mode)) {
        return "link";
    }
    char head[64];
    std::snprintf(head, sizeof(head), "%u %o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
        return std::string("dir ") + head;
    }
    std::string contents;
    if (FILE *fp = std::fopen(path.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), fp)) > 0;) {
            contents.append(buf, n);
        }
        std::fclose(fp);
    }
    return std::string(head) + " " + contents;
}

// The name another user, link or second name leaves beside the site's own path, if any.
std::string SecondName(Plant plant)
{
    switch (plant) {
    case Plant::kLink:
        return "/etc/roots-own";
    case Plant::kTwoNames:
        return "/tmp/roots-own";
    case Plant::kLinkedDir:
        return "/etc/ha-real/ha_node_status";
    default:
        return "";
    }
}

void PrintRunning()
{
    std::printf("%d", HAIsRunning());
}

void PrintRoleActive()
{
    std::printf("%d", HAIsRoleActive());
}

void PrintBinding()
{
    std::printf("%d", HAIsBinding());
}

void PrintOriginalHostname()
{
    char name[64] = {};
    const int ret = HAGetOriginalHostname(name);
    std::printf("%d %s", ret, name);
}

void PrintBindingProgress()
{
    int32_t progress = -5;
    const int32_t ret = HAGetBindingProgress(&progress);
    std::printf("%d %d %d", ret, progress, HAIsBinding());
}

void PrintCrmStatus()
{
    std::printf("0x%x", HANodeGetCrmStatus("nodeA"));
}

void PrintCacheGet()
{
    char value[64] = {};
    const int32_t ret = HAConfGet(HA_CONF_HOST1, 0, value, sizeof(value));
    std::printf("%d:%s", ret, value);
}

// Root writes a value; then the user who kept the cache reads it back in a process of its own.
void PrintSetThenOtherUserGets()
{
    std::printf("%d ", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
            _exit(2);
        }
        char value[64] = {};
        const int32_t ret = HAConfGet(HA_CONF_HA_HOSTNAME, 0, value, sizeof(value));
        std::printf("%d:%s", ret, value);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

void PrintCorosyncRuns()
{
    std::printf("%d", HAIsCorosyncRunning());
}

void PrintHasLine()
{
    std::printf("%d", HAFileHasLine("/tmp/list", "second"));
}

void PrintPopLine()
{
    VLIBCErrSet(0, "", 0);
    char line[64] = {};
    const int32_t ret = HAFilePopLine("/tmp/list", line, sizeof(line));
    std::printf("%d 0x%04X %s", ret, VLIBCErrGet(), line);
}

struct Row {
    const char *name;
    const char *path; // the site's name in the shared directory
    Plant plant;
    const char *contents;                        // what the planted file holds
    void (*action)();                            // prints what the site believed or did
    const char *out;                             // the action's output
    const char *after;                           // the state at the path afterwards (State)
    const char *secondAfter = nullptr;           // the state of the second name afterwards
    const char *message = nullptr;               // a message the run logs (as MessageTexts gives it)
    void (*device)(sandbox::Device &) = nullptr; // more of the device
};

// support_ha and runha both "yes": the service runs unless a marker says no.
void SwitchesSayYes(sandbox::Device &dev)
{
    dev.file("/etc/vexainfo.conf", "runha=\"yes\"\n");
}

void RunningMarker(sandbox::Device &dev)
{
    dev.file("/tmp/.ha.running", "");
}

void OthersMayWriteRun(sandbox::Device &dev)
{
    dev.dir("/var/run", 01777);
}

const char kStatus[] = "BINDING=\"3\"\n";
const char kForgedCache[] = "host1=forged\n";
const char kList[] = "first\nsecond\n";
const char kOriginal[] = "/tmp/.ha.hostname.original";
// The one line of a refusal of the node states' directory, with the open's error and the reason.
#define NODE_DIR_REFUSED(err, why)                                                                           \
    "ERROR Failed to open /tmp/ha/ha_node_status: " err                                                      \
    " (/tmp/ha is not a directory of root's that only root may write: " why ")"
// The one line of a refused cache, with the reason.
#define CACHE_REFUSED(why)                                                                                   \
    "WARN Ignored /tmp/.ha.conf: not a regular file of this user that only it may write (" why ")"

// clang-format off
const Row kRows[] = {
    // Which configured host this node is.
    {"original host name of another user", kOriginal, Plant::kOtherUsersFile, "nodeB\n",
     PrintOriginalHostname, "1 nodeA", "1000 644 nodeB\n"},
    {"original host name through a link", kOriginal, Plant::kLink, "nodeB\n",
     PrintOriginalHostname, "1 nodeA", "link", "0 644 nodeB\n"},
    {"original host name others may write", kOriginal, Plant::kGroupWritable, "nodeB\n",
     PrintOriginalHostname, "1 nodeA", "0 664 nodeB\n"},
    {"original host name with a second name", kOriginal, Plant::kTwoNames, "nodeB\n",
     PrintOriginalHostname, "1 nodeA", "0 644 nodeB\n", "0 644 nodeB\n"},

    // Whether a binding is under way.
    {"status file of another user", "/tmp/.ha.status", Plant::kOtherUsersFile, kStatus,
     PrintBindingProgress, "-1 0 0", "1000 644 BINDING=\"3\"\n", nullptr,
     "ERROR Failed to get binding progress [0x0900"},
    {"status file through a link", "/tmp/.ha.status", Plant::kLink, kStatus,
     PrintBindingProgress, "-1 0 0", "link", "0 644 BINDING=\"3\"\n"},
    {"status file others may write", "/tmp/.ha.status", Plant::kGroupWritable, kStatus,
     PrintBindingProgress, "-1 0 0", "0 664 BINDING=\"3\"\n"},
    {"status file with a second name", "/tmp/.ha.status", Plant::kTwoNames, kStatus,
     PrintBindingProgress, "-1 0 0", "0 644 BINDING=\"3\"\n", "0 644 BINDING=\"3\"\n"},

    // Markers.
    {"running marker others may write", "/tmp/.ha.running", Plant::kGroupWritable, "",
     PrintRunning, "0", "0 664 "},
    {"running marker with a second name", "/tmp/.ha.running", Plant::kTwoNames, "",
     PrintRunning, "0", "0 644 ", "0 644 "},
    {"not-running marker with a second name", "/tmp/.ha.not.running", Plant::kTwoNames, "",
     PrintRunning, "1", "0 644 ", "0 644 ", nullptr, SwitchesSayYes},
    {"role marker others may write", "/tmp/ha_role_active", Plant::kGroupWritable, "",
     PrintRoleActive, "0", "0 664 ", nullptr, nullptr, RunningMarker},
    {"passive binding marker with a second name", "/tmp/.ha_passive_is_binding", Plant::kTwoNames, "",
     PrintBinding, "0", "0 644 ", "0 644 "},

    // The cluster package's node states under /tmp/ha.
    {"node states in another user's directory", "/tmp/ha", Plant::kOtherUsersDir, "nodeA:ONLINE\n",
     PrintCrmStatus, "0x0", "dir 1000 755", nullptr,
     NODE_DIR_REFUSED("Operation not permitted", "it is owned by uid 1000")},
    {"node states in a directory others may write", "/tmp/ha", Plant::kGroupWritableDir, "nodeA:ONLINE\n",
     PrintCrmStatus, "0x0", "dir 0 775", nullptr,
     NODE_DIR_REFUSED("Operation not permitted", "others can write it, mode 0775")},
    {"node states through a linked directory", "/tmp/ha", Plant::kLinkedDir, "nodeA:ONLINE\n",
     PrintCrmStatus, "0x0", "link", "0 644 nodeA:ONLINE\n",
     NODE_DIR_REFUSED("Not a directory", "it is a symbolic link")},
    {"node states through a link in root's directory", "/tmp/ha/ha_node_status", Plant::kLink,
     "nodeA:ONLINE\n", PrintCrmStatus, "0x0", "link", "0 644 nodeA:ONLINE\n",
     "ERROR Failed to open /tmp/ha/ha_node_status: Too many levels of symbolic links (it is a symbolic link)"},

    // The configuration cache: never read unless it is root's own, and a value written replaces one
    // that is not, so its keeper reads no older value than the configuration holds.
    {"cache with a second name", "/tmp/.ha.conf", Plant::kTwoNames, kForgedCache,
     PrintCacheGet, "0:nodeB", "0 600 host1=nodeB\n", "0 644 host1=forged\n",
     CACHE_REFUSED("it has a second name, 2 links")},
    {"cache through a link", "/tmp/.ha.conf", Plant::kLink, kForgedCache,
     PrintCacheGet, "0:nodeB", "0 600 host1=nodeB\n", "0 644 host1=forged\n",
     CACHE_REFUSED("it is a symbolic link")},
    {"cache another user keeps for itself", "/tmp/.ha.conf", Plant::kOtherUsersFile, "ha_hostname=old\n",
     PrintSetThenOtherUserGets, "0 0:cluster", "0 600 ha_hostname=\"cluster\"\n", nullptr,
     CACHE_REFUSED("it is owned by uid 1000")},

    // Daemon pid files, should the run directory be one others may write.
    {"pid file of another user", "/var/run/corosync.pid", Plant::kOtherUsersFile, "1\n",
     PrintCorosyncRuns, "0", "1000 644 1\n", nullptr, nullptr, OthersMayWriteRun},
    {"pid file through a link", "/var/run/corosync.pid", Plant::kLink, "1\n",
     PrintCorosyncRuns, "0", "link", "0 644 1\n", nullptr, OthersMayWriteRun},

    // The line helpers on a caller's file in /tmp.
    {"line test on another user's file", "/tmp/list", Plant::kOtherUsersFile, kList,
     PrintHasLine, "0", "1000 644 first\nsecond\n"},
    {"line pop on another user's file", "/tmp/list", Plant::kOtherUsersFile, kList,
     PrintPopLine, "-1 0x0900 ", "1000 644 first\nsecond\n"},
    {"line pop through a link", "/tmp/list", Plant::kLink, kList,
     PrintPopLine, "-1 0x0900 ", "link", "0 644 first\nsecond\n"},
    {"line pop on a file others may write", "/tmp/list", Plant::kGroupWritable, kList,
     PrintPopLine, "-1 0x0900 ", "0 664 first\nsecond\n"},
};
// clang-format on
#undef NODE_DIR_REFUSED
#undef CACHE_REFUSED

TEST(HaSharedDirSandbox, NothingPlantedIsBelievedOrWritten)
{
    SANDBOX_REQUIRE();
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        sandbox::Device dev;
        // A cluster node "nodeA" (host0) whose service is switched off, so nothing but the site
        // decides.
        dev.dir("/run/vexasdk/lock")
            .file(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"nodeB\"\nha_hostname=\"cluster\"\n")
            .file("/var/lib/ha/ha.hostname.original", "nodeA\n")
            .file("/etc.defaults/vexainfo.conf", "support_ha=\"yes\"\n")
            .file("/etc/vexainfo.conf", "runha=\"no\"\n")
            .file("/tmp/ha/ha_node_status", "nodeA:ONLINE\n");
        if (row.device) {
            row.device(dev);
        }
        ASSERT_NO_FATAL_FAILURE(PlantAt(dev, row.plant, row.path, row.contents));
        const std::string path = row.path;
        const std::string second = SecondName(row.plant);
        void (*const action)() = row.action;
        sandbox::Result r = dev.run([&] {
            action();
            std::printf("|%s|%s", State(path).c_str(), second.empty() ? "" : State(second).c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out,
                  std::string(row.out) + "|" + row.after + "|" + (row.secondAfter ? row.secondAfter : ""));
        if (row.message) {
            EXPECT_THAT(hatest::MessageTexts(r), Contains(HasSubstr(row.message)));
        }
    }
}

// The same sites with root's own files: each is believed as before.
TEST(HaSharedDirSandbox, RootsOwnFilesAreBelieved)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.dir("/run/vexasdk/lock")
        .file(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"nodeB\"\n")
        .file("/var/lib/ha/ha.hostname.original", "nodeA\n")
        .file("/tmp/.ha.hostname.original", "nodeB\n")
        .file("/tmp/.ha.status", kStatus)
        .file("/tmp/.ha.conf", "host1=cached\n", 0600)
        .file("/tmp/.ha.running", "")
        .file("/tmp/ha_role_active", "")
        .file("/tmp/ha/ha_node_status", "nodeA:ONLINE\n")
        .file("/tmp/list", kList)
        .dir("/var/run", 0755)
        .file("/var/run/corosync.pid", "1\n");
    sandbox::Result r = dev.run([] {
        PrintOriginalHostname();
        std::printf("|");
        PrintBindingProgress();
        std::printf("|");
        PrintCacheGet();
        std::printf("|%d %d|", HAIsRunning(), HAIsRoleActive());
        PrintCrmStatus();
        std::printf("|");
        PrintCorosyncRuns();
        std::printf("|");
        PrintHasLine();
        std::printf("|");
        PrintPopLine();
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "1 nodeB|0 3 1|0:cached|1 1|0x4|1|1|0 0x0000 first\n");
    EXPECT_EQ(dev.read("/tmp/list"), "second\n");
}

} // namespace
