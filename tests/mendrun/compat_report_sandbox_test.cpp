// The checks of the compatibility report one by one on a device root: each reads the device's own
// records, markers, volumes, services and package tool, and writes "/tmp/customized_reason".
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compat_report.h"
#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Path inside the device root where each check writes its verdict; Report reads it back from there
// after the run.
constexpr char kReport[] = "/tmp/customized_reason";
// Texts file handed to every check; System fills it with kAllTexts, and some cases overwrite it so
// that a key the check needs is absent.
constexpr char kTexts[] = "/texts/enu/strings";
constexpr char kVolumeTab[] = "/run/vexastorage/volumetab";
// Program path handed to the soft checks; the patch record those tests write sits at
// "/volume1/upd@te/VERSION", in the same directory.
constexpr char kProgram[] = "/volume1/upd@te/mendrun";
constexpr uint64_t kMiB = 1ull << 20;

// Every key of the texts file, each text telling which key it is.
constexpr char kAllTexts[] = "not_enough_version=\"Update to %s first.\"\n"
                             "full_volume_desc=\"Full.\"\n"
                             "ldap_with_vha_desc=\"LDAP.\"\n"
                             "not_supported_pkg_for_vha=\"Remove %s first.\"\n"
                             "block_new_kxr_dr_desc=\"DR.\"\n"
                             "incompatible_desc=\"Incompatible:\"\n"
                             "never_support_desc=\"Never:\"\n"
                             "update_to_deskmere3=\"Docs3.\"\n"
                             "update_to_deskmere3_and_replace_cloud=\"Docs3 and cloud.\"\n";

// Builds the key=value lines of a release record with buildphase fixed at "0". For example,
// Version(6, 2, 7320) gives majorversion "6", minorversion "2" and buildnumber "7320". It serves
// both the system record and the patch record.
std::string Version(int major, int minor, int build)
{
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
           "\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

// A running system of the given release with the texts file at kTexts.
void System(sandbox::Device &dev, int major, int minor, int build, const std::string &osName = "")
{
    // os_name is written only when one is given, so a default call leaves the key out of the
    // identity record rather than setting it empty.
    dev.file("/etc.defaults/vexainfo.conf",
             "unique=\"vexa_x\"\n" + (osName.empty() ? "" : "os_name=\"" + osName + "\"\n"))
        .file("/etc.defaults/VERSION", Version(major, minor, build))
        .file(kTexts, kAllTexts);
}

std::string Report(const sandbox::Device &dev)
{
    return dev.exists(kReport) ? dev.read(kReport) : "<none>";
}

std::string Verdict(const std::string &canContinue, const std::string &reason)
{
    // The exact two-line form a report must have, each line ending in a newline.
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

// A cluster runs on the device; only the active node holds the role marker.
void Cluster(sandbox::Device &dev, bool active = true)
{
    // The running marker alone describes a node that is not the active one; the role marker is
    // added on top of it only when active is true.
    dev.file("/tmp/.ha.running", "");
    if (active) {
        dev.file("/tmp/ha_role_active", "");
    }
}

TEST(CompatReportSandbox, ReleaseCheck)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int major, minor, build;
        const char *osName;
        bool text;
        int ret;
        std::string report;
        std::vector<std::string> logged;
    };
    // The version log merges major and minor as major*100+minor: 6.2 logs 602, 4.2 logs 402 and
    // 6.0 logs 600. On 6.2, build 7321 passes while 7320 blocks. With the not_enough_version text
    // missing, the check still writes can_continue=no but with an empty reason, and it exits 0.
    const Case cases[] = {
        {"new enough", 6, 2, 7321, "", true, 0, "<none>", {}},
        {"6.2-7320",
         6,
         2,
         7320,
         "",
         true,
         62,
         Verdict("no", "Update to KXR 6.0-7321 first."),
         {"orgKXRVersion=602", "Version not enough"}},
        {"5.2-5564", 5, 2, 5564, "", true, 62, Verdict("no", "Update to KXR 5.2-5565 first."), {}},
        {"4.2 of another os",
         4,
         2,
         3000,
         "DSX",
         true,
         62,
         Verdict("no", "Update to DSX 4.3 first."),
         {"orgKXRVersion=402"}},
        {"no text: not blocked here",
         6,
         0,
         7000,
         "",
         false,
         0,
         Verdict("no", ""),
         {"orgKXRVersion=600", "Failed to find key [0x2000 file_get_key_value.cpp:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, c.major, c.minor, c.build, c.osName);
        // Overwrites the texts file with one that keeps only full_volume_desc, so the release
        // message has no text to format.
        if (!c.text) {
            dev.file(kTexts, "full_volume_desc=\"Full.\"\n");
        }
        // run executes the lambda against this device root, and the lambda's return value becomes
        // the exit status that exited_with tests.
        sandbox::Result r = dev.run([] { return UPDTCompatCheckRelease(kTexts); });
        EXPECT_TRUE(r.exited_with(c.ret)) << r.describe();
        EXPECT_EQ(Report(dev), c.report);
        for (const std::string &text : c.logged) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr(text)));
        }
        // A passing release must not log the version failure even once.
        if (c.ret == 0) {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("Version not enough"))));
        }
    }
}

TEST(CompatReportSandbox, ReleaseCheckWithoutSystemRecord)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    System(dev, 6, 2, 7321);
    // Without the system record the check fails with 62 yet writes no report. The failure comes
    // before any verdict is formed.
    dev.remove("/etc.defaults/VERSION");
    sandbox::Result r = dev.run([] { return UPDTCompatCheckRelease(kTexts); });
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(dev), "<none>");
    EXPECT_THAT(r.log_messages(), IsSupersetOf({HasSubstr("Failed to get system info, errorNum = 6"),
                                                HasSubstr("Failed to parse version to update")}));
}

// One mounted volume for the iSCSI test: mount path, size in bytes, and an optional LUN
// configuration with its contents.
struct IscsiVolume {
    std::string mount;
    uint64_t bytes;
    std::string lunConf; // relative path of a LUN configuration file, empty for none
    std::string conf;
};

// tmpfs counts whole pages: a volume of 100 MiB plus one page, holding one small file, has exactly
// 100 MiB free.
constexpr uint64_t kPage = 4096;
// kFull gives exactly 100 MiB free. kFull + kPage therefore gives one page more, which is the
// smallest step that separates blocking from passing.
constexpr uint64_t kFull = 100 * kMiB + kPage;

TEST(CompatReportSandbox, IscsiLunsOnANearlyFullVolume)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::vector<IscsiVolume> volumes;
        int ret;
        std::string report;
    };
    // A bracketed section in either the "@iSCSI/LUN" or the "@iSCSITrg" layout counts as a LUN,
    // while "lun=1" without a section does not. Exactly 100 MiB free blocks and one page more
    // passes. A volume with no LUN configuration passes even at 1 MiB. Only the full volume of two
    // is named in the report.
    const Case cases[] = {
        {"exactly 100 MiB free, LUN section",
         {{"/volume1", kFull, "@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n"}},
         62,
         Verdict("no", "Full.<br>[/volume1]")},
        {"target layout",
         {{"/volume1", kFull, "@iSCSITrg/iscsi_lun.conf", "x=1\n[t]\n"}},
         62,
         Verdict("no", "Full.<br>[/volume1]")},
        {"one page more free",
         {{"/volume1", kFull + kPage, "@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n"}},
         0,
         "<none>"},
        {"no section", {{"/volume1", kFull, "@iSCSI/LUN/iscsi_lun.conf", "lun=1\n"}}, 0, "<none>"},
        {"no LUN configuration", {{"/volume1", 1 * kMiB, "", ""}}, 0, "<none>"},
        {"the full one of two",
         {{"/volume1", 200 * kMiB, "@iSCSI/LUN/iscsi_lun.conf", "[a]\n"},
          {"/volume2", 1 * kMiB, "@iSCSITrg/iscsi_lun.conf", "[b]\n"}},
         62,
         Verdict("no", "Full.<br>[/volume2]")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, 6, 2, 9000);
        std::string table;
        // Each volume is created and listed in the volume table, so the check only finds volumes
        // that appear in both places.
        for (const IscsiVolume &v : c.volumes) {
            dev.volume(v.mount, v.bytes);
            if (!v.lunConf.empty()) {
                dev.file(v.mount + "/" + v.lunConf, v.conf);
            }
            // substr(7) drops "/volume", so "/volume1" becomes the line "/dev/md1 /volume1 normal
            // none loc-internal cnr-internal". Every mount here must therefore start with
            // "/volume".
            table +=
                "/dev/md" + v.mount.substr(7) + " " + v.mount + " normal none loc-internal cnr-internal\n";
        }
        dev.file(kVolumeTab, table);
        sandbox::Result r = dev.run([] { return UPDTCompatCheckIscsiRoom(kTexts); });
        EXPECT_TRUE(r.exited_with(c.ret)) << r.describe();
        EXPECT_EQ(Report(dev), c.report);
        if (c.ret != 0) {
            // Takes the 8 characters after '[' in the expected report; "/volume1" and "/volume2"
            // are exactly 8 long, so the log check names the same volume as the report.
            const std::string mount = c.report.substr(c.report.find('[') + 1, 8);
            EXPECT_THAT(
                r.log_messages(),
                IsSupersetOf(
                    {HasSubstr("Out of free space for iSCSI LUN mendrun. root path: " + mount),
                     HasSubstr("Failed to pass free volume space hard check for iSCSI LUN mendrun.")}));
        }
    }
}

// The LDAP-server service's base configuration, enabled or not.
void Ldap(sandbox::Device &dev, bool enabled)
{
    // Service configuration as JSON: auto_start is "yes" or "no" depending on enabled, and the
    // ldap job sits under the upstart map.
    dev.file("/usr/vexa/etc/vexaservice.d/ldap-server.cfg", std::string(R"({"auto_start":")") +
                                                                (enabled ? "yes" : "no") +
                                                                R"(","init_job_map":{"upstart":["ldap"]}})");
}

TEST(CompatReportSandbox, LdapServerOnACluster)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool cluster;
        int build;
        bool enabled;
        int ret;
        std::string report;
    };
    // Only on a cluster, with the service enabled, does build 15016 block; 15017 passes with it
    // enabled. Without a cluster, 15016 with the service enabled passes.
    const Case cases[] = {
        {"cluster, 15016, enabled", true, 15016, true, 62, Verdict("no", "LDAP.<br>")},
        {"cluster, 15017, enabled", true, 15017, true, 0, "<none>"},
        {"cluster, 15016, not enabled", true, 15016, false, 0, "<none>"},
        {"no cluster", false, 15016, true, 0, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, 7, 0, c.build);
        Ldap(dev, c.enabled);
        if (c.cluster) {
            Cluster(dev);
        }
        sandbox::Result r = dev.run([] { return UPDTCompatCheckHaLdap(kTexts); });
        EXPECT_TRUE(r.exited_with(c.ret)) << r.describe();
        EXPECT_EQ(Report(dev), c.report);
        // Matches turns the matcher into a bool, so the failure log must appear exactly in the
        // blocking cases and in no passing one.
        EXPECT_EQ(::testing::Matches(Contains(HasSubstr("Failed to check ldap server enable state.")))(
                      r.log_messages()),
                  c.ret != 0);
    }

    // The system record is read only on a cluster; there its absence ends the report.
    sandbox::Device dev;
    System(dev, 7, 0, 15016);
    dev.remove("/etc.defaults/VERSION");
    // No cluster markers exist yet, so the missing record is never read and the check exits 0.
    sandbox::Result r = dev.run([] { return UPDTCompatCheckHaLdap(kTexts); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    // The same device gains the cluster markers. Now the missing record is read, and the check
    // exits 62 without writing a report.
    Cluster(dev);
    r = dev.run([] { return UPDTCompatCheckHaLdap(kTexts); });
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(dev), "<none>");
    EXPECT_THAT(r.log_messages(), IsSupersetOf({HasSubstr("Failed to get system info, errorNum = 6"),
                                                HasSubstr("Failed to check ldap server enable state.")}));
}

// The package tool: "version <id>" exits 0 for the installed packages only.
sandbox::FakeTool PackageTool(const std::string &installed)
{
    // FakeTool puts this shell script at the tool's path inside the device. The script compares
    // its first two arguments with "version <p>" for each space-separated name in installed.
    sandbox::FakeTool tool("/usr/vexa/bin/vexapkg");
    tool.script = "for p in " + installed + "; do [ \"$1 $2\" = \"version $p\" ] && exit 0; done\nexit 1\n";
    return tool;
}

TEST(CompatReportSandbox, PackagesOnACluster)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool cluster;
        std::string installed;
        int ret;
        std::string report;
    };
    // The report lists conflicting packages in the fixed order Hyperlume, Phoenixrest,
    // Postquill-Server, Megaroom, whatever order they have in installed. "Other" is never a
    // conflict.
    const Case cases[] = {
        {"two installed", true, "Megaroom Hyperlume Other", 62,
         Verdict("no", "Remove Hyperlume, Megaroom first.")},
        {"all installed", true, "Hyperlume Phoenixrest Postquill-Server Megaroom", 62,
         Verdict("no", "Remove Hyperlume, Phoenixrest, Postquill-Server, Megaroom first.")},
        {"none installed", true, "Other", 0, "<none>"},
        {"no cluster", false, "Hyperlume", 0, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, 7, 0, 9000);
        dev.tool(PackageTool(c.installed));
        if (c.cluster) {
            Cluster(dev);
        }
        sandbox::Result r = dev.run([] { return UPDTCompatCheckHaPackages(kTexts); });
        EXPECT_TRUE(r.exited_with(c.ret)) << r.describe();
        EXPECT_EQ(Report(dev), c.report);
        // tool_calls returns each recorded run of the fake tool, with its full argv, in call
        // order.
        const std::vector<sandbox::ToolCall> calls = dev.tool_calls("/usr/vexa/bin/vexapkg");
        if (!c.cluster) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // On a cluster all four packages are queried in order even after one is found, so every
        // cluster case makes exactly four calls.
        ASSERT_EQ(calls.size(), 4u);
        const char *ids[] = {"Hyperlume", "Phoenixrest", "Postquill-Server", "Megaroom"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(calls[i].argv, (std::vector<std::string>{"/usr/vexa/bin/vexapkg", "version", ids[i]}));
        }
        if (c.ret != 0) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to check if any conflict pkg exists.")));
        }
    }
}

TEST(CompatReportSandbox, SystemDisasterRecovery)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool running;
        bool skip;
        bool text;
        int ret;
        std::string report;
        // Default owner 0; the case with uid 1000 shows that a marker owned by another user leaves
        // the block in place.
        uid_t skipOwner = 0; // of the skip marker: another user's lifts nothing
    };
    // A missing DR text still blocks, with a reason of just "<br>". Only a skip marker owned by
    // uid 0 lifts the block.
    const Case cases[] = {
        {"running", true, false, true, 62, Verdict("no", "DR.<br>")},
        {"running, text missing: still blocked", true, false, false, 62, Verdict("no", "<br>")},
        {"running, check skipped", true, true, true, 0, "<none>"},
        {"running, another user's skip marker: still blocked", true, true, true, 62, Verdict("no", "DR.<br>"),
         1000},
        {"not running", false, false, true, 0, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, 7, 0, 9000);
        // One of the two markers is always created, so the not-running case has its own marker
        // instead of no marker at all.
        dev.file(c.running ? "/tmp/.systemdr.running" : "/tmp/.systemdr.not.running", "");
        if (c.skip) {
            dev.file("/tmp/.skip_dr_upgrade_check", "");
            // Ownership is changed on the host path of the marker; ASSERT ends this test at once
            // if lchown fails.
            ASSERT_EQ(lchown(dev.host_path("/tmp/.skip_dr_upgrade_check").c_str(), c.skipOwner, c.skipOwner),
                      0);
        }
        if (!c.text) {
            // An empty texts file drops block_new_kxr_dr_desc while the block itself remains.
            dev.file(kTexts, "");
        }
        sandbox::Result r = dev.run([] { return UPDTCompatCheckSystemDr(kTexts); });
        EXPECT_TRUE(r.exited_with(c.ret)) << r.describe();
        EXPECT_EQ(Report(dev), c.report);
        if (c.ret != 0) {
            EXPECT_THAT(r.log_messages(),
                        Contains(HasSubstr("Failed to upgrade due to some reason in Q9DR.")));
        }
    }
}

// Opening tag placed before each package name in the soft-check lists, each name closed by
// "</li>".
constexpr char kItem[] = "<li style=\"list-style-position: inside;\">";

TEST(CompatReportSandbox, SoftChecks)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::vector<std::string> enabled;
        std::string documentsVersion; // empty: no documents package
        bool fileSync;
        int64_t packageKB; // payload of the patch; the volume has 64 MiB
        std::string reason;
    };
    // Package ids and shown names differ: Tidekeep is shown as "Tide Keep", Wardgate as "Ward
    // Gate" and Farshelf as "Far Shelf".
    const std::string tide = std::string(kItem) + "Tide Keep</li>";
    // The order in the lists does not follow the order packages are enabled: Wardgate, zNimbo,
    // Belltower, Marvelcrate yield Marvelcrate, zNimbo under Incompatible and Belltower, Ward Gate
    // under Never. Documents versions 1, 2.0 and 2.3.1 ask for version 3, while 3.0, 0.9, "beta"
    // and "..." ask for nothing. A file-sync package turns the message into the combined text. A
    // 40 MiB payload on the 64 MiB volume reports "Full." Sections always come in the order Never,
    // Full, Docs3.
    const Case cases[] = {
        {"nothing found", {}, "", false, 1024, ""},
        {"only Tidekeep", {"Tidekeep"}, "", false, 1024, "Never:" + tide + "<br>"},
        {"both tables",
         {"Wardgate", "zNimbo", "Belltower", "Marvelcrate"},
         "",
         false,
         1024,
         std::string("Incompatible:") + kItem + "Marvelcrate</li>" + kItem + "zNimbo</li><br>Never:" + kItem +
             "Belltower</li>" + kItem + "Ward Gate</li><br>"},
        {"documents 2.3.1", {}, "2.3.1", false, 1024, "Docs3.<br>"},
        {"documents 1 with file sync", {}, "1", true, 1024, "Docs3 and cloud.<br>"},
        {"documents 3.0", {}, "3.0", false, 1024, ""},
        {"documents 0.9", {}, "0.9", false, 1024, ""},
        {"documents not a number", {}, "beta", false, 1024, ""},
        {"documents without fields", {}, "...", false, 1024, ""},
        {"no room for the payload", {}, "", false, 40 * 1024, "Full.<br>"},
        {"everything, in order",
         {"Farshelf"},
         "2.0",
         false,
         40 * 1024,
         std::string("Never:") + kItem + "Far Shelf</li><br>Full.<br>Docs3.<br>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        System(dev, 7, 0, 9000);
        // Patch record: identity, release 7.1-9100, and extract sizes where only
        // packageextractsize varies, taken from the case in KB.
        dev.volume("/volume1", 64 * kMiB)
            .file("/volume1/upd@te/VERSION",
                  "unique=\"vexa_x\"\n" + Version(7, 1, 9100) + "extractsize=1\npackageextractsize=" +
                      std::to_string(c.packageKB) + "\nindexdbextractsize=1\nvexahdpackimgextractsize=1\n");
        for (const std::string &id : c.enabled) {
            // The mere presence of an enabled file marks a package as enabled.
            dev.file("/var/packages/" + id + "/enabled", "");
        }
        if (!c.documentsVersion.empty()) {
            dev.file("/var/packages/Gridleaf/INFO",
                     "package=\"Gridleaf\"\nversion=\"" + c.documentsVersion + "\"\n");
        }
        if (c.fileSync) {
            dev.file("/var/packages/Nimbusport/INFO", "version=\"1.0\"\n");
        }
        sandbox::Result r = dev.run([] { return UPDTCompatCheckSoft(kTexts, kProgram); });
        // The soft checks always write can_continue=yes. They exit 62 exactly when the reason is
        // not empty, so "nothing found" still writes a report with an empty reason.
        EXPECT_TRUE(r.exited_with(c.reason.empty() ? 0 : 62)) << r.describe();
        EXPECT_EQ(Report(dev), Verdict("yes", c.reason));
        EXPECT_EQ(
            ::testing::Matches(Contains(HasSubstr("Inform user or block update flow")))(r.log_messages()),
            !c.reason.empty());
        // The room test is the analysis's, under the report's name and without the user message.
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("CheckPackageSizeFullVolume, err=")));
        // In no case is a user message file written, not even when the payload has no room.
        EXPECT_FALSE(dev.exists("/tmp/update.message"));
    }
}

TEST(CompatReportSandbox, SoftChecksLogUnreadableDocumentsVersions)
{
    SANDBOX_REQUIRE();
    struct Case {
        std::string info;
        std::string logged;
    };
    // A missing version key and a 32-character value each log the reader's error code and source
    // file; an unparsable "..." logs the value itself. All three cases still exit 0.
    const Case cases[] = {
        {"package=\"Gridleaf\"\n", "Failed to get Deskmere version [0x2000 file_get_key_value.cpp:"},
        {"version=" + std::string(32, '1') + "\n",
         "Failed to get Deskmere version [0x0100 file_get_key_value.cpp:"},
        {"version=...\n", "Failed to get Deskmere version from ..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        sandbox::Device dev;
        System(dev, 7, 0, 9000);
        dev.volume("/volume1", 64 * kMiB)
            .file("/volume1/upd@te/VERSION", "unique=\"vexa_x\"\n" + Version(7, 1, 9100) +
                                                 "extractsize=1\npackageextractsize=1\nindexdbextractsize=1\n"
                                                 "vexahdpackimgextractsize=1\n")
            .file("/var/packages/Gridleaf/INFO", c.info);
        sandbox::Result r = dev.run([] { return UPDTCompatCheckSoft(kTexts, kProgram); });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.logged)));
    }
}

TEST(CompatReportSandbox, SoftChecksWithoutPatchRecord)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    System(dev, 7, 0, 9000);
    // An enabled package on a device without a patch record still gives exit 62 and no report. The
    // missing record ends the soft checks before any list is written.
    dev.file("/var/packages/Tidekeep/enabled", "");
    sandbox::Result r = dev.run([] { return UPDTCompatCheckSoft(kTexts, kProgram); });
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(dev), "<none>");
    EXPECT_THAT(r.log_messages(), IsSupersetOf({HasSubstr("Failed to get patch info, errorNum = 7"),
                                                HasSubstr("soft check failed")}));
}

} // namespace
