// The configuration read and written by meaning: host names, the LAN entry of an interface name,
// MAC addresses (live ones when the service is stopped) and forgetting the other node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

// The fixed path the library reads and writes; the sandbox puts a fresh copy of kConfText there
// for each device.
constexpr char kConf[] = "/usr/vexa/etc/packages/Twinhold/ha.conf";

// Holds only the keys the tests read. "TRUE" in ha_bond_if_enabled3 is upper case on purpose, and
// the mac entries for indices 0 and 11 of both hosts let ClearRemote show which host's entries it
// empties.
const char kConfText[] =
    "host0=\"node-a\"\nhost1=\"node-b\"\nip0=\"10.0.0.1\"\nip1=\"10.0.0.2\"\n"
    "drbd_if=\"eth3\"\nha_hostname=\"cluster\"\nha_if_main=\"ovs_eth0\"\nis_hybrid=\"true\"\n"
    "ha_ip0=\"192.168.0.10\"\nha_netmask0=\"255.255.255.0\"\nha_if_enabled0=\"true\"\n"
    "ha_if4=\"ovs_eth4\"\nha_bond_netmask1=\"255.255.0.0\"\nha_bond_if_enabled2=\"false\"\n"
    "ha_bond_ip3=\"172.16.3.1\"\nha_bond_netmask3=\"255.255.255.128\"\n"
    "ha_bond_if_enabled3=\"TRUE\"\nha_mac_2=\"00:aa:bb:cc:dd:02\"\n"
    "mac0_0=\"00:00:00:00:00:a0\"\nmac1_0=\"00:00:00:00:00:b0\"\n"
    "mac0_11=\"00:00:00:00:00:ab\"\nmac1_11=\"00:00:00:00:00:bb\"\n";

// A host-name namespace of its own lets sethostname run without changing the real machine's name,
// and a network namespace of its own lets the MAC test create a veth interface in private.
sandbox::DeviceOptions OwnUtsAndNet()
{
    sandbox::DeviceOptions o;
    o.new_uts = true;
    o.new_net = true;
    return o;
}

// A node of a cluster: this node's original host name `self`, the service running or not.
struct NodeDevice {
    // One sandboxed device per node; every run starts from the files the constructor writes.
    sandbox::Device dev{OwnUtsAndNet()};
    NodeDevice(bool running, const char *self = "node-a", const std::string &conf = kConfText)
    {
        // The lock directory is needed to take the host-name lock
        // (SystemHostNameFailureIsRecordedHere removes it to make that fail), and which marker
        // file exists decides whether the library sees the service as running or stopped.
        dev.dir("/run/vexasdk/lock")
            .file(kConf, conf)
            .file("/tmp/.ha.hostname.original", std::string(self) + "\n")
            .file(running ? "/tmp/.ha.running" : "/tmp/.ha.not.running", "");
    }
    // Every run must exit with 0; the result is returned so callers can compare its output and its
    // log lines.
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

// "result:text" of a getter into a buffer of `size` bytes (text only on success).
void Print(int ret, const char *buf)
{
    // On failure no text is printed, so leftovers in the buffer never reach the compared output.
    std::printf("%d:%s|", ret, ret == 0 ? buf : "");
}

// When running, host0 and host1 are chosen by this node's original name and `local`. When stopped,
// the system's own name is used up to its first dot. In both states a 63-byte buffer is refused.
TEST(HaConfAccessorsSandbox, HostNames)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool running;
        const char *self;
        int32_t size;
        int32_t local;
        const char *expected;
    } const cases[] = {
        {"other node on host0", true, "node-a", 64, 0, "0:node-b|"},
        {"this node on host0", true, "node-a", 64, 1, "0:node-a|"},
        {"other node on host1", true, "node-b", 64, 0, "0:node-a|"},
        {"63 bytes refused", true, "node-a", 63, 1, "-1:|"},
        {"stopped: the system's name without domain", false, "node-a", 64, 0, "0:box|"},
        {"stopped: 63 bytes refused", false, "node-a", 63, 1, "-1:|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NodeDevice d(c.running, c.self);
        sandbox::Result r = d.Run([&c] {
            // 15 is the length of "box.example.com"; the stopped cases expect only "box".
            sethostname("box.example.com", 15);
            char buf[128] = {};
            Print(HAConfGetHostname(buf, c.size, c.local), buf);
        });
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(HaConfAccessorsSandbox, SystemHostNameFailureIsRecordedHere)
{
    SANDBOX_REQUIRE();
    NodeDevice d(false);
    d.dev.remove("/run/vexasdk/lock"); // the host-name lock cannot be taken
    sandbox::Result r = d.Run([] {
        char buf[64] = {};
        Print(HAConfGetHostname(buf, sizeof(buf), 1), buf);
    });
    EXPECT_EQ(r.out, "-1:|");
    ASSERT_EQ(r.log.size(), 1u);
    // The message carries error code 0x0400 and the source file and line that recorded it.
    EXPECT_THAT(r.log[0].message,
                MatchesRegex(".* Failed to get hostname\\.\\[0x0400 ha_conf_get_hostname\\.cpp:[0-9]+\\]"));
}

TEST(HaConfAccessorsSandbox, NamedItems)
{
    SANDBOX_REQUIRE();
    NodeDevice d(true);
    sandbox::Result r = d.Run([] {
        char buf[64] = {};
        Print(HAConfGetHeartbeatIf(buf, sizeof(buf)), buf);
        Print(HAConfGetHAHostname(buf, sizeof(buf)), buf);
        // A set has no text, so a success prints "0:|".
        Print(HAConfSetHAHostname("renamed"), "");
        Print(HAConfGetHAHostname(buf, sizeof(buf)), buf);
        Print(HAConfGetMainIf(buf, sizeof(buf)), buf);
        // A zero-size buffer and a null value are both refused with -1.
        Print(HAConfGetHAHostname(buf, 0), buf);
        Print(HAConfSetHAHostname(nullptr), "");
    });
    EXPECT_EQ(r.out, "0:eth3|0:cluster|0:|0:renamed|0:ovs_eth0|-1:|-1:|");
    EXPECT_THAT(d.dev.read(kConf), HasSubstr("ha_hostname=\"renamed\"\n"));

    // A configuration with only host0 has neither interface. Only the heartbeat lookup logs a
    // message; the main-interface failure is silent.
    NodeDevice stopped(false, "node-a", "host0=\"node-a\"\n");
    r = stopped.Run([] {
        char buf[64] = {};
        Print(HAConfGetMainIf(buf, sizeof(buf)), buf);
        Print(HAConfGetHeartbeatIf(buf, sizeof(buf)), buf);
    });
    EXPECT_EQ(r.out, "-1:|-1:|");
    EXPECT_THAT(hatest::MessageTexts(r), ElementsAre("ERROR Failed to get heartbeat interface."));
}

// The item number picks the field: 0 the interface name, 1 the address, 2 the netmask, 3 the
// enabled flag. A name containing "bond" uses the ha_bond_ keys, and an "ovs_" prefix is accepted.
// Names that cannot be parsed, such as wlan0, fail, and so does item 4.
TEST(HaConfAccessorsSandbox, InterfaceItemsFromPlainOrBondKeys)
{
    SANDBOX_REQUIRE();
    struct Case {
        int32_t item;
        const char *ifName;
        const char *expected;
    } const cases[] = {
        {2, "bond1", "0:255.255.0.0|"}, // ha_bond_netmask1
        {1, "eth0", "0:192.168.0.10|"}, // ha_ip0
        {0, "ovs_eth4", "0:ovs_eth4|"}, // ha_if4
        {3, "ovs_bond2", "0:false|"},   // ha_bond_if_enabled2
        {1, "bond0", "-1:|"},           // no ha_bond_ip0
        {0, "wlan0", "-1:|"},           {4, "eth0", "-1:|"},
    };
    // These reads never change the configuration, so every case can share one device.
    NodeDevice d(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + c.ifName);
        sandbox::Result r = d.Run([&c] {
            char buf[64] = {};
            Print(HAConfGetIfInfo(c.item, c.ifName, buf, sizeof(buf)), buf);
        });
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(HaConfAccessorsSandbox, InterfaceAddressNetmaskAndFlag)
{
    SANDBOX_REQUIRE();
    struct Case {
        bool running;
        const char *ifName;
        const char *expected; // "result:address/netmask/enabled|"
        const char *message;  // the one message, or nullptr for none
    } const cases[] = {
        {true, "ovs_bond3", "0:172.16.3.1/255.255.255.128/0|", nullptr}, // "TRUE" is not "true"
        {true, "eth0", "0:192.168.0.10/255.255.255.0/1|", nullptr},
        {false, "eth0", "-1:|", nullptr},
        {true, "lo", "-1:|", "ERROR Failed to parse interface lo"},
        {true, "eth4", "-1:|", "ERROR Failed to get ip from conf. [eth4] 4."},
        {true, "bond1", "-1:|", "ERROR Failed to get ip from conf. [bond1] 1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifName);
        NodeDevice d(c.running);
        sandbox::Result r = d.Run([&c] {
            // 20 bytes hold any dotted IPv4 address or netmask with its NUL.
            char addr[20], mask[20];
            int32_t enabled = -1;
            int ret = HAConfGetIfAddr(c.ifName, addr, sizeof(addr), mask, sizeof(mask), &enabled);
            std::printf("%d:", ret);
            if (ret == 0) {
                std::printf("%s/%s/%d", addr, mask, enabled);
            }
            std::printf("|");
        });
        EXPECT_EQ(r.out, c.expected);
        if (c.message) {
            EXPECT_THAT(hatest::MessageTexts(r), ElementsAre(c.message));
        } else {
            // gtest evaluates the streamed message only when the check fails, and that is when the
            // log has a first line to show.
            EXPECT_TRUE(r.log.empty()) << r.log[0].message;
        }
    }
}

// A running service answers the configured ha_mac_2. A stopped service, or a missing key, answers
// the live address of ovs_eth2, in lower case. Index 5 has no interface.
TEST(HaConfAccessorsSandbox, MacFromTheConfigurationOrTheLiveInterface)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool running;
        bool configured; // "ha_mac_2" is in the configuration
        int32_t index;
        const char *expected;
        const char *message; // the one message, or nullptr for none
    } const cases[] = {
        {"configured", true, true, 2, "0:00:aa:bb:cc:dd:02|", nullptr},
        {"stopped: the live address", false, true, 2, "0:02:ab:cd:ef:01:23|", "INFO HA is not running"},
        {"not configured: the live address", true, false, 2, "0:02:ab:cd:ef:01:23|", nullptr},
        {"no such interface", false, true, 5, "-1:|", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NodeDevice d(c.running, "node-a", c.configured ? kConfText : "host0=\"node-a\"\n");
        sandbox::Result r = d.Run([&c] {
            // The veth is made inside the device's own network namespace with an upper-case
            // address. If it cannot be made, "no veth|" shows up in the output to explain the
            // mismatch.
            if (std::system(
                    "/sbin/ip link add ovs_eth2 address 02:AB:CD:EF:01:23 type veth peer name peer2") != 0) {
                std::printf("no veth|");
            }
            char buf[64] = {};
            Print(HAConfGetMac(c.index, buf, sizeof(buf)), buf);
        });
        EXPECT_EQ(r.out, c.expected);
        if (c.message) {
            EXPECT_THAT(hatest::MessageTexts(r), ElementsAre(c.message));
        } else if (c.index != 5) {
            EXPECT_TRUE(r.log.empty()) << r.log[0].message;
        }
    }
    // Stopped with index 5: the not-running notice comes first, then the failure to read ovs_eth5.
    NodeDevice d(false);
    sandbox::Result r = d.Run([] {
        char buf[64] = {};
        Print(HAConfGetMac(5, buf, sizeof(buf)), buf);
    });
    EXPECT_THAT(
        hatest::MessageTexts(r),
        ElementsAre("INFO HA is not running", "ERROR Failed to get original mac: ovs_eth5. No such device"));
}

// On host1 the host0 entries are emptied and is_hybrid becomes "false". Empty mac0_ entries are
// written even for indices missing from the file, such as 5, while every host1 entry stays.
TEST(HaConfAccessorsSandbox, ClearRemoteOnHost1ForgetsHost0)
{
    SANDBOX_REQUIRE();
    NodeDevice d(true, "node-b");
    sandbox::Result r = d.Run([] { std::printf("%d", HAConfClearRemote()); });
    EXPECT_EQ(r.out, "0");
    const std::string conf = d.dev.read(kConf);
    for (const char *line : {"is_hybrid=\"false\"\n", "host0=\"\"\n", "ip0=\"\"\n", "host1=\"node-b\"\n",
                             "ip1=\"10.0.0.2\"\n", "mac0_0=\"\"\n", "mac0_5=\"\"\n", "mac0_11=\"\"\n",
                             "mac1_0=\"00:00:00:00:00:b0\"\n", "mac1_11=\"00:00:00:00:00:bb\"\n"}) {
        EXPECT_THAT(conf, HasSubstr(line));
    }
    EXPECT_TRUE(r.log.empty());
}

TEST(HaConfAccessorsSandbox, ClearRemoteStopsAtTheFirstFailure)
{
    SANDBOX_REQUIRE();
    // is_hybrid is already rewritten before the missing host0 stops the rest, so the file ends
    // with only that line.
    NodeDevice d(true, "node-b", "is_hybrid=\"true\"\n"); // no host0: the other node is unknown
    sandbox::Result r = d.Run([] { std::printf("%d", HAConfClearRemote()); });
    EXPECT_EQ(r.out, "-1");
    EXPECT_EQ(d.dev.read(kConf), "is_hybrid=\"false\"\n");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(hatest::MessageTexts(r).back(), "ERROR failed to clean remote host.");
}

} // namespace
