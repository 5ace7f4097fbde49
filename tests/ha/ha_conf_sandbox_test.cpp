// The cluster configuration file at its fixed path, its cache under /tmp, the virtual types that
// depend on which host this node is, the whole-file operations and the cluster serial number.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ha.h"
#include "ha_test_util.h"
#include "no_room.h"
#include "sandbox.h"

namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kConfDir[] = "/usr/vexa/etc/packages/Twinhold";
constexpr char kConf[] = "/usr/vexa/etc/packages/Twinhold/ha.conf";
constexpr char kCache[] = "/tmp/.ha.conf";
constexpr char kPackageCopy[] = "/var/packages/Twinhold/target/etc/ha.conf";
constexpr char kOriginal[] = "/tmp/.ha.hostname.original";

// A device with a configuration file; this node is host0 "node-a" or host1 "node-b".
struct ConfDevice {
    sandbox::Device dev;
    explicit ConfDevice(const std::string &conf, const char *self = "node-a")
    {
        dev.dir("/run/vexasdk/lock").file(kConf, conf).file(kOriginal, std::string(self) + "\n");
        dev.file("/etc.defaults/vexainfo.conf", "support_ha=\"no\"\n");
    }
    // Runs fn, which prints what the test compares.
    sandbox::Result Run(const std::function<void()> &fn)
    {
        sandbox::Result r = dev.run([&fn] {
            fn();
            return 0;
        });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        return r;
    }
};

// HAConfGet into a buffer of `size` bytes, printed "result:value".
void PrintGet(int32_t type, int32_t index, int32_t size = 64)
{
    char buf[1024];
    std::memset(buf, 'x', sizeof(buf));
    buf[size] = '\0';
    int ret = HAConfGet(type, index, buf, size);
    std::printf("%d:%s|", ret, ret == 0 ? buf : "");
}

const char kBase[] = "host0=\"node-a\"\nhost1=\"node-b\"\nip0=\"10.0.0.1\"\nip1=\"10.0.0.2\"\n"
                     "drbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\nha_ip3=\"192.168.3.10\"\n"
                     "mac0_3=\"00:11:22:33:44:00\"\nmac1_3=\"00:11:22:33:44:01\"\n"
                     "corosync_key=\"s3cret\"\nha_gateway=\"192.168.100.254\"\n";

TEST(HaConfSandbox, FirstReadFillsTheCacheWithTheKeyUnquoted)
{
    SANDBOX_REQUIRE();
    ConfDevice d(kBase);
    sandbox::Result r = d.Run([] { PrintGet(HA_CONF_HA_IP, 3); });
    EXPECT_EQ(r.out, "0:192.168.3.10|");
    EXPECT_EQ(d.dev.read(kCache), "ha_ip3=192.168.3.10\n");
    EXPECT_EQ(d.dev.mode(kCache) & 07777, 0600u) << "the cache is root's alone";
    EXPECT_TRUE(r.log.empty());

    // A key changed in the file by other means still answers its cached value; a new key is added.
    d.dev.file(kConf, "ha_ip3=\"192.168.3.99\"\nip0=\"10.0.0.1\"\n");
    r = d.Run([] {
        PrintGet(HA_CONF_HA_IP, 3);
        PrintGet(HA_CONF_IP0, 0);
    });
    EXPECT_EQ(r.out, "0:192.168.3.10|0:10.0.0.1|");
    EXPECT_EQ(d.dev.read(kCache), "ha_ip3=192.168.3.10\nip0=10.0.0.1\n");
}

TEST(HaConfSandbox, ALinkInPlaceOfTheCacheIsNotFollowed)
{
    SANDBOX_REQUIRE();
    ConfDevice d(kBase);
    d.dev.file("/tmp/other", "ha_ip3=6.6.6.6\n").symlink(kCache, "/tmp/other");
    sandbox::Result r = d.Run([] { PrintGet(HA_CONF_HA_IP, 3); });
    EXPECT_EQ(r.out, "0:192.168.3.10|");
    EXPECT_EQ(d.dev.read("/tmp/other"), "ha_ip3=6.6.6.6\n");
}

// Anyone can put a file at the cache's path in /tmp before root does: only a cache of root's own
// that nobody else may write is read, and one that is not is replaced by root's own when a value is
// written, so whoever keeps it does not go on reading values older than the configuration.
TEST(HaConfSandbox, ACacheOfAnotherUserIsNotReadButReplaced)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        const char *out;   // host1, ha_ip3, the result of a set
        const char *cache; // the cache afterwards
        mode_t cacheMode;
        const char *why = nullptr; // the reason the refusal gives
    } const cases[] = {
        {"owned by another user", 0644, 1000, "0:node-b|0:192.168.3.10|0",
         "host1=node-b\nha_ip3=192.168.3.10\nha_hostname=\"cluster\"\n", 0600, "it is owned by uid 1000"},
        {"writable by everyone", 0666, 0, "0:node-b|0:192.168.3.10|0",
         "host1=node-b\nha_ip3=192.168.3.10\nha_hostname=\"cluster\"\n", 0600,
         "others can write it, mode 0666"},
        {"writable by the group", 0620, 0, "0:node-b|0:192.168.3.10|0",
         "host1=node-b\nha_ip3=192.168.3.10\nha_hostname=\"cluster\"\n", 0600,
         "others can write it, mode 0620"},
        {"root's own", 0644, 0, "0:forged|0:6.6.6.6|0",
         "host1=forged\nha_ip3=6.6.6.6\nha_hostname=\"cluster\"\n", 0644},
    };
    const std::string planted = "host1=forged\nha_ip3=6.6.6.6\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d(kBase);
        d.dev.file(kCache, planted, c.mode);
        ASSERT_EQ(chown(d.dev.host_path(kCache).c_str(), c.owner, c.owner), 0);
        sandbox::Result r = d.Run([] {
            PrintGet(HA_CONF_HOST1, 0);
            PrintGet(HA_CONF_HA_IP, 3);
            std::printf("%d", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"));
        });
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(d.dev.read(kCache), c.cache) << "a foreign cache is neither read nor given our values";
        EXPECT_EQ(d.dev.mode(kCache) & 07777, c.cacheMode);
        struct stat st {};
        ASSERT_EQ(stat(d.dev.host_path(kCache).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_THAT(d.dev.read(kConf), HasSubstr("ha_hostname=\"cluster\"\n"));
        if (c.owner == 0 && c.mode == 0644) {
            EXPECT_TRUE(r.log.empty());
        } else {
            EXPECT_THAT(
                hatest::MessageTexts(r),
                ElementsAre(
                    std::string("WARN Ignored /tmp/.ha.conf: not a regular file of this user that only "
                                "it may write (") +
                    c.why + ")"));
        }
    }
}

// The cache is only a copy: something at its path that cannot be removed (a directory) is left
// where it is and believed by nobody. A write still answers by the configuration file, which holds
// the value, every read answers from that file, and the refusal is said once.
TEST(HaConfSandbox, ACacheThatCannotBeReplacedFailsNoWrite)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        const char *why; // the reason the refusal gives
    } const cases[] = {
        {"another user's directory", 1000, 0755, "(it is not a regular file)"},
        {"root's directory everyone may write", 0, 0777, "(it is not a regular file)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d(kBase);
        d.dev.file(std::string(kCache) + "/host1", "host1=forged\n").dir(kCache, c.mode);
        ASSERT_EQ(chown(d.dev.host_path(kCache).c_str(), c.owner, c.owner), 0);
        sandbox::Result r = d.Run([] {
            std::printf("%d|", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"));
            PrintGet(HA_CONF_HA_HOSTNAME, 0);
            PrintGet(HA_CONF_HOST1, 0);
            PrintGet(HA_CONF_HA_IP, 3);
        });
        EXPECT_EQ(r.out, "0|0:cluster|0:node-b|0:192.168.3.10|");
        EXPECT_THAT(d.dev.read(kConf), HasSubstr("ha_hostname=\"cluster\"\n"));
        struct stat st {};
        ASSERT_EQ(lstat(d.dev.host_path(kCache).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "what cannot be removed stays as it was";
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(d.dev.read(std::string(kCache) + "/host1"), "host1=forged\n");
        // One line names the refused cache and why; no read or write reports a failure.
        EXPECT_THAT(hatest::Messages(r), ElementsAre(AllOf(HasSubstr(kCache), HasSubstr(c.why))));
    }
}

// The configuration holds the cluster's key: a file root creates is root's alone, while one that
// exists keeps its mode and owner.
TEST(HaConfSandbox, TheConfigurationIsCreatedPrivate)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        char writer; // 's' HAConfSet, 'S' HAConfSave, 'c' HAConfHashCommit
        bool exists;
        mode_t mode;
        uid_t owner;
    } const cases[] = {
        {"set creates it", 's', false, 0600, 0},
        {"save creates it", 'S', false, 0600, 0},
        {"commit creates it", 'c', false, 0600, 0},
        {"set keeps an existing file's mode and owner", 's', true, 0644, 1000},
        {"save keeps an existing file's mode and owner", 'S', true, 0644, 1000},
        {"commit keeps an existing file's mode and owner", 'c', true, 0644, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d(kBase);
        if (c.exists) {
            ASSERT_EQ(chown(d.dev.host_path(kConf).c_str(), 1000, 1000), 0);
        } else {
            d.dev.remove(kConf);
        }
        const char writer = c.writer;
        sandbox::Result r = d.Run([writer] {
            if (writer == 'c') {
                VLIBSzHash *hash = VLIBCSzHashAlloc(1024);
                HAConfHashSet(&hash, HA_CONF_HA_HOSTNAME, "cluster", 0);
                std::printf("%d", HAConfHashCommit(hash));
                VLIBCSzHashFree(hash);
                return;
            }
            HA_CONF conf;
            std::memset(&conf, 0, sizeof(conf));
            std::snprintf(conf.szHaHostname, sizeof(conf.szHaHostname), "cluster");
            std::printf("%d",
                        writer == 'S' ? HAConfSave(&conf) : HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"));
        });
        EXPECT_EQ(r.out, "0");
        EXPECT_THAT(d.dev.read(kConf), HasSubstr("ha_hostname=\"cluster\"\n"));
        struct stat st {};
        ASSERT_EQ(stat(d.dev.host_path(kConf).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
    }

    // A write that fails leaves no file behind.
    ConfDevice d(kBase);
    d.dev.remove(kConf);
    sandbox::Result r = d.Run([] { std::printf("%d", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "two\nlines")); });
    EXPECT_EQ(r.out, "-1");
    EXPECT_FALSE(d.dev.exists(kConf));
}

TEST(HaConfSandbox, TheCorosyncKeyNeverTouchesTheCache)
{
    SANDBOX_REQUIRE();
    ConfDevice d(kBase);
    sandbox::Result r = d.Run([] { PrintGet(HA_CONF_COROSYNC_KEY, 0); });
    EXPECT_EQ(r.out, "0:s3cret|");
    EXPECT_FALSE(d.dev.exists(kCache));

    d.dev.file(kCache, "corosync_key=stale\n");
    r = d.Run([] {
        PrintGet(HA_CONF_COROSYNC_KEY, 0);
        std::printf("%d", HAConfSet(HA_CONF_COROSYNC_KEY, 0, "n3w"));
    });
    EXPECT_EQ(r.out, "0:s3cret|0");
    EXPECT_EQ(d.dev.read(kCache), "corosync_key=stale\n");
    EXPECT_THAT(d.dev.read(kConf), HasSubstr("corosync_key=\"n3w\"\n"));
}

TEST(HaConfSandbox, ReadsOfEveryKind)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *self; // this node's original host name
        int32_t type;
        int32_t index;
        int32_t size;
        const char *expected;
    } const cases[] = {
        {"address cut to the buffer", "node-a", HA_CONF_HA_GATEWAY, 0, 8, "0:192.168|"},
        {"this node's MAC on host0", "node-a", HA_CONF_LOCAL_MAC, 3, 64, "0:00:11:22:33:44:00|"},
        {"this node's MAC on host1", "node-b", HA_CONF_LOCAL_MAC, 3, 64, "0:00:11:22:33:44:01|"},
        {"the other node's host name on host0", "node-a", HA_CONF_REMOTE_HOST, 0, 64, "0:node-b|"},
        {"the other node's address on host1", "node-b", HA_CONF_REMOTE_IP, 0, 64, "0:10.0.0.1|"},
        {"this node's link address on host1", "node-b", HA_CONF_LOCAL_DRBD_IP, 0, 64, "0:169.254.1.2|"},
        {"host names compare with case", "NODE-A", HA_CONF_LOCAL_HOST, 0, 64, "0:node-b|"},
        {"key in neither file", "node-a", HA_CONF_HA_SN, 0, 64, "-1:|"},
        {"LAN index 12", "node-a", HA_CONF_HA_IF, 12, 64, "-1:|"},
        {"no type", "node-a", HA_CONF_TYPE_NONE, 0, 64, "-1:|"},
        {"size 0", "node-a", HA_CONF_IP0, 0, 0, "-1:|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d(kBase, c.self);
        sandbox::Result r = d.Run([&c] { PrintGet(c.type, c.index, c.size); });
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(HaConfSandbox, FailuresSayWhatFailed)
{
    SANDBOX_REQUIRE();
    ConfDevice d("ip0=\"10.0.0.1\"\n");
    sandbox::Result r = d.Run([] {
        PrintGet(HA_CONF_HA_IF, 12);
        PrintGet(HA_CONF_REMOTE_IP, 0); // no "host0": no direction
        PrintGet(-1, 0);
    });
    EXPECT_EQ(r.out, "-1:|-1:|-1:|");
    EXPECT_THAT(hatest::MessageTexts(r),
                ElementsAre("ERROR Invalid argument", "ERROR Failed to get the key of conf type 30, idx 12",
                            "ERROR Failed to get conf host0", "ERROR Failed to get host direction",
                            "ERROR Failed to map virtual conf type 46 to real conf type",
                            "ERROR Failed to map conf type 46 to real conf type", "ERROR Invalid argument",
                            "ERROR Failed to map conf type -1 to real conf type"));
}

TEST(HaConfSandbox, SetWritesTheFileQuotedAndTheCache)
{
    SANDBOX_REQUIRE();
    ConfDevice d("# cluster\nhost0=\"node-a\"\nhost1=\"node-b\"\nmac1_5=\"old\"\n");
    sandbox::Result r = d.Run([] {
        std::printf("%d ", HAConfSet(HA_CONF_REMOTE_MAC, 5, "aa:bb:cc:dd:ee:ff"));
        std::printf("%d ", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"));
        std::printf("%d ", HAConfSet(HA_CONF_HA_IF, 12, "eth12"));
        std::printf("%d", HAConfSet(HA_CONF_IP0, 0, nullptr));
    });
    EXPECT_EQ(r.out, "0 0 -1 -1");
    EXPECT_EQ(d.dev.read(kConf),
              "# cluster\nhost0=\"node-a\"\nhost1=\"node-b\"\nmac1_5=\"aa:bb:cc:dd:ee:ff\"\n"
              "ha_hostname=\"cluster\"\n");
    // The cache holds what the direction read and both values written.
    EXPECT_EQ(d.dev.read(kCache), "host0=node-a\nmac1_5=\"aa:bb:cc:dd:ee:ff\"\nha_hostname=\"cluster\"\n");
    EXPECT_EQ(d.dev.mode(kCache) & 07777, 0600u);
    r = d.Run([] { PrintGet(HA_CONF_REMOTE_MAC, 5); });
    EXPECT_EQ(r.out, "0:aa:bb:cc:dd:ee:ff|");
}

// Another user fills /tmp: a set writes the configuration but not the cache, and answers -1. The
// cache that kept the older value goes, so once /tmp has room again every read answers the value
// the configuration holds.
TEST(HaConfSandbox, ACacheThatCouldNotTakeASetValueNeverAnswersTheOldOne)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev(sandbox::DeviceOptions{.tmp_inodes = 16});
    dev.dir("/run/vexasdk/lock").file(kConf, kBase).file(kOriginal, "node-a\n");
    dev.file("/etc.defaults/vexainfo.conf", "support_ha=\"no\"\n");
    sandbox::Result r = dev.run([] {
        std::printf("%d|", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "one"));
        PrintGet(HA_CONF_HA_HOSTNAME, 0);
        std::vector<std::string> fillers;
        for (int i = 0;; ++i) {
            const std::string name = "/tmp/fill" + std::to_string(i);
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                break;
            }
            close(fd);
            fillers.push_back(name);
        }
        std::printf("%d|", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "two"));
        for (const std::string &name : fillers) {
            unlink(name.c_str());
        }
        PrintGet(HA_CONF_HA_HOSTNAME, 0);
        PrintGet(HA_CONF_HA_HOSTNAME, 0);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0|0:one|-1|0:two|0:two|");
    EXPECT_THAT(dev.read(kConf), HasSubstr("ha_hostname=\"two\"\n"));
}

TEST(HaConfSandbox, SetFailsWhenTheFileCannotBeWritten)
{
    SANDBOX_REQUIRE();
    ConfDevice d("");
    d.dev.remove(kConf).dir(kConf);
    sandbox::Result r = d.Run([] { std::printf("%d", HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster")); });
    EXPECT_EQ(r.out, "-1");
    EXPECT_THAT(hatest::MessageTexts(r), ElementsAre("ERROR Failed to set key: ha_hostname"));
    EXPECT_FALSE(d.dev.exists(kCache));
}

TEST(HaConfSandbox, HashCommitWritesTheBatchAndDropsTheCache)
{
    SANDBOX_REQUIRE();
    ConfDevice d("host0=\"node-a\"\nha_if0=\"eth0\"\n");
    d.dev.file(kCache, "ha_if0=eth0\n");
    auto commit = [](bool empty) {
        VLIBSzHash *hash = VLIBCSzHashAlloc(1024);
        if (!empty) {
            HAConfHashSet(&hash, HA_CONF_HA_IF, "eth1", 0);
            HAConfHashSet(&hash, HA_CONF_HA_IF, "eth12", 12);
        }
        std::printf("%d|", HAConfHashCommit(hash));
        VLIBCSzHashFree(hash);
    };
    sandbox::Result r = d.Run([&] { commit(false); });
    EXPECT_EQ(r.out, "0|");
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(d.dev.read(kConf), "host0=\"node-a\"\nha_if0=\"eth1\"\nha_if12=\"eth12\"\n");
    EXPECT_FALSE(d.dev.exists(kCache));

    // No cache to delete: a warning, still a success. An empty batch changes no line: a failure.
    r = d.Run([&] {
        commit(false);
        commit(true);
    });
    EXPECT_EQ(r.out, "0|-1|");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].severity, LOG_WARNING);
    EXPECT_THAT(hatest::MessageTexts(r),
                ElementsAre("WARN Failed to remove /tmp/.ha.conf: No such file or directory",
                            "ERROR Failed to set keys to ha.conf"));
}

TEST(HaConfSandbox, LoadAndSaveTheWholeRecord)
{
    SANDBOX_REQUIRE();
    ConfDevice d(std::string(kBase) + "drbd_bond_mode_origin=\"10\"\nha_sn=\"" + std::string(40, 'S') +
                 "\"\nha_if_enabled11=true\n");
    sandbox::Result r = d.Run([] {
        HA_CONF conf;
        std::memset(&conf, 0, sizeof(conf));
        std::snprintf(conf.szHaHostname, sizeof(conf.szHaHostname), "kept");
        std::printf("%d|%s|%s|%s|%s|%s|%s|%s\n", HAConfLoad(&conf), conf.szHost1, conf.szDrbdBondModeOrigin,
                    conf.szHaSn, conf.rgszHaIp[3], conf.rgszMac1[3], conf.rgszHaIfEnabled[11],
                    conf.szHaHostname);
        std::snprintf(conf.rgszHaIf[2], sizeof(conf.rgszHaIf[2]), "eth2");
        std::snprintf(conf.szCorosyncKey, sizeof(conf.szCorosyncKey), "changed");
        std::printf("%d", HAConfSave(&conf));
    });
    EXPECT_EQ(r.out, "0|node-b|1|" + std::string(35, 'S') + "|192.168.3.10|00:11:22:33:44:01|true|kept\n0");
    // Absent keys are errors only for the per-LAN ones; the others are only of interest when debugging.
    int debug = 0, error = 0;
    for (const sandbox::LogLine &l : r.log) {
        (l.severity == LOG_DEBUG ? debug : error)++;
    }
    EXPECT_EQ(debug, 30 - 10);
    EXPECT_EQ(error, 11 * 12 - 4);
    const std::string saved = d.dev.read(kConf);
    EXPECT_THAT(saved, HasSubstr("corosync_key=\"s3cret\"\n"));
    EXPECT_THAT(saved, testing::Not(HasSubstr("changed")));
    EXPECT_THAT(saved, HasSubstr("ha_if2=\"eth2\"\n"));
    EXPECT_THAT(saved, HasSubstr("ha_hostname=\"kept\"\n"));
    EXPECT_THAT(saved, HasSubstr("mac1_11=\"\"\n"));
    EXPECT_THAT(saved, HasSubstr("drbd_bond_mode_origin=\"1\"\n")) << "a value wider than its field is cut";
}

TEST(HaConfSandbox, LoadWithoutAnyKeyLeavesTheRecord)
{
    SANDBOX_REQUIRE();
    ConfDevice d("unrelated=1\n");
    sandbox::Result r = d.Run([] {
        HA_CONF conf;
        std::memset(&conf, 'z', sizeof(conf));
        HA_CONF before = conf;
        std::printf("%d %d", HAConfLoad(&conf), std::memcmp(&conf, &before, sizeof(conf)) == 0);
    });
    EXPECT_EQ(r.out, "-1 1");
}

TEST(HaConfSandbox, ResetFromThePackageCopyOrByEmptyingValues)
{
    SANDBOX_REQUIRE();
    {
        ConfDevice d("host0=\"node-a\"\n");
        d.dev.file(kPackageCopy, "host0=\"\"\nlan_num=\"2\"\n").file(kCache, "host0=node-a\n");
        sandbox::Result r = d.Run([] { std::printf("%d", HAConfReset()); });
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(d.dev.read(kConf), "host0=\"\"\nlan_num=\"2\"\n");
        EXPECT_EQ(d.dev.read(kCache), "host0=node-a\n") << "the cache is left as it was";
    }
    {
        // The package's copy may be readable by all; the configuration it becomes holds the
        // cluster's key and is made root's alone, while one that exists keeps its mode.
        for (const bool exists : {false, true}) {
            SCOPED_TRACE(exists ? "existing configuration" : "no configuration");
            ConfDevice d("host0=\"node-a\"\n");
            d.dev.file(kPackageCopy, "corosync_key=\"s3cret\"\n", 0644);
            if (exists) {
                d.dev.file(kConf, "", 0640);
            } else {
                d.dev.remove(kConf);
            }
            sandbox::Result r = d.Run([] { std::printf("%d", HAConfReset()); });
            EXPECT_EQ(r.out, "0");
            EXPECT_EQ(d.dev.read(kConf), "corosync_key=\"s3cret\"\n");
            EXPECT_EQ(d.dev.mode(kConf) & 07777, exists ? 0640u : 0600u);
        }
        // A copy that fails (no room beside the configuration) leaves no file behind.
        ConfDevice d("");
        d.dev.volume(kConfDir, 64 << 10).file(kPackageCopy, "x=1\n");
        ASSERT_TRUE(sandbox::use_up_room(d.dev.host_path(std::string(kConfDir) + "/filler")));
        sandbox::Result r = d.Run([] { std::printf("%d", HAConfReset()); });
        EXPECT_EQ(r.out, "-1");
        EXPECT_FALSE(d.dev.exists(kConf));
        EXPECT_THAT(d.dev.names(kConfDir), ElementsAre("filler"));
    }
    {
        ConfDevice d("# kept\nhost0=\"node-a\"\nip0=10.0.0.1\nlan_num=\n");
        sandbox::Result r = d.Run([] { std::printf("%d", HAConfReset()); });
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(d.dev.read(kConf), "# kept\nhost0=\"\"\nip0=\"\"\nlan_num=\"\"\n");
    }
    {
        // Nothing to empty: the rewrite changes no line.
        ConfDevice d("# only a comment\n");
        sandbox::Result r = d.Run([] { std::printf("%d", HAConfReset()); });
        EXPECT_EQ(r.out, "-1");
        EXPECT_THAT(hatest::MessageTexts(r), ElementsAre("ERROR Failed to set keys to ha.conf"));
    }
}

// The package's copy takes the configuration's place whole or not at all. On a full file system,
// and when the run is killed halfway through the copy (here by the file-size limit, at 4096 bytes of
// the 9 KB copy), the old configuration stays, every byte of it and its mode, and reads as before;
// a copy that ends reads as the new one.
TEST(HaConfSandbox, ResetReplacesTheConfigurationWholeOrNotAtAll)
{
    SANDBOX_REQUIRE();
    const std::string oldConf = "host0=\"node-a\"\nhost1=\"node-b\"\nip0=\"10.0.0.1\"\n";
    std::string newConf = "host0=\"node-c\"\n";
    while (newConf.size() < 9000) {
        newConf += "# " + std::string(60, 'p') + "\n";
    }
    newConf += "host1=\"node-d\"\n";
    struct Case {
        const char *name;
        bool full; // no room left beside the configuration
        bool cut;  // killed when the copy passes 4096 bytes
        const char *out;
        const std::string &conf; // the configuration afterwards
        const char *host1;       // what HAConfGet reads then
    };
    const Case cases[] = {
        {"room, no cut", false, false, "0", newConf, "node-d"},
        {"full file system", true, false, "-1", oldConf, "node-b"},
        {"killed halfway through the copy", false, true, "", oldConf, "node-b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d("");
        d.dev.volume(kConfDir, 64 << 10).file(kConf, oldConf, 0640).file(kPackageCopy, newConf);
        if (c.full) {
            ASSERT_TRUE(sandbox::use_up_room(d.dev.host_path(std::string(kConfDir) + "/filler")));
        }
        const bool cut = c.cut;
        sandbox::Result r = d.dev.run([cut] {
            if (cut) {
                // The limit's own signal would dump core: the copy ends by SIGKILL, as at a shutdown.
                const rlimit noCore{0, 0};
                const rlimit fileSize{4096, 4096};
                std::signal(SIGXFSZ, [](int) { std::raise(SIGKILL); });
                if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
                    return 99;
                }
            }
            std::printf("%d", HAConfReset());
            return 0;
        });
        EXPECT_EQ(r.out, c.out) << r.describe();
        EXPECT_EQ(r.term_signal, c.cut ? SIGKILL : 0) << r.describe();
        EXPECT_EQ(d.dev.read(kConf), c.conf);
        EXPECT_EQ(d.dev.mode(kConf) & 07777, 0640u);
        if (!c.cut) {
            // Nothing is left beside it (a cut may leave a private name nobody reads).
            std::vector<std::string> names = d.dev.names(kConfDir);
            std::erase(names, "filler");
            EXPECT_THAT(names, ElementsAre("ha.conf"));
        }
        r = d.Run([] { PrintGet(HA_CONF_HOST1, 0); });
        EXPECT_EQ(r.out, std::string("0:") + c.host1 + "|");
    }
}

// HAGetSN into a buffer of `size` bytes: "result|text|code".
void PrintSN(int32_t custom, int32_t size)
{
    VLIBCErrSet(0, "", 0);
    char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    int ret = HAGetSN(custom, buf, size);
    std::printf("%d|%s|0x%04X", ret, ret == 0 ? std::string(buf, strnlen(buf, size)).c_str() : "",
                VLIBCErrGet());
}

TEST(HaConfSandbox, ClusterSerialFromTheConfigurationOrTheKernel)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *conf;
        int32_t custom;
        int32_t size;
        const char *expected;
    } const cases[] = {
        {"configured serial", "ha_sn=\"HASERIAL01\"\n", 0, 64, "0|HASERIAL01|0x0000"},
        {"configured custom serial", "ha_sn_custom=\"CUSTOM01\"\n", 1, 64, "0|CUSTOM01|0x0000"},
        {"custom serial from the kernel", "ha_sn=\"HASERIAL01\"\n", 1, 64, "0|KCUSTOM001|0x0000"},
        {"serial from the kernel", "", 0, 64, "0|KSERIAL001|0x0000"},
        {"kernel serial too long", "", 0, 8, "-1||0x0D00"},
        {"configured serial too long", "ha_sn=\"HASERIAL01\"\n", 0, 10, "-1||0x0D00"},
        {"configured serial just fits", "ha_sn=\"HASERIAL01\"\n", 0, 11, "0|HASERIAL01|0x0000"},
        {"kernel serial just fits", "", 0, 11, "0|KSERIAL001|0x0000"},
        {"no buffer size", "", 0, 0, "-1||0x0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfDevice d(c.conf);
        d.dev.volume("/proc/sys/kernel", 1 << 20)
            .file("/proc/sys/kernel/vexa_serial", "KSERIAL001\n")
            .file("/proc/sys/kernel/vexa_custom_serial", "KCUSTOM001\n");
        sandbox::Result r = d.Run([&c] { PrintSN(c.custom, c.size); });
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(HaConfSandbox, ClusterSerialFailsWithoutAnySource)
{
    SANDBOX_REQUIRE();
    ConfDevice d("");
    d.dev.volume("/proc/sys/kernel", 1 << 20);
    sandbox::Result r = d.Run([] { PrintSN(0, 64); });
    EXPECT_EQ(r.out, "-1||0x0000");
    EXPECT_THAT(hatest::MessageTexts(r), ElementsAre("ERROR Failed to get HA serial number from conf.",
                                                     "ERROR Failed to get serial number"));
}

} // namespace
