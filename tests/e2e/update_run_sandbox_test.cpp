// The update run of the real binary inside a device root: every exit code that needs no flash
// written, each with its final progress line, message file, update-log and system-log lines; the
// small-update and group-update paths, the patch's own programs, the build-7135 reset of the
// package services, and the system on the disk during a network installation.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../platform/fake_cksum.h"
#include "planted.h"
#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPatchDir[] = "/volume1/upd@te";
constexpr char kCommand[] = "/volume1/upd@te/mendrun";
constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kMessage[] = "/tmp/update.message";
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";
constexpr char kReboot[] = "extramsg=\"Please reboot the system and upgrade immediately.\"\n";
constexpr char kSysVolumeShort[] =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please "
    "backup all files and restore to factory default.\"\n";
constexpr char kDone[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// What the device looks like; each field is one thing a case changes.
struct DeviceSpec {
    bool netInstall = false;
    bool emmc = false;
    std::string sysUnique = "vexa_x";
    std::string sysMajor = "6";
    std::string sysBuild = "7400";
    bool patchDir = true;
    bool patchVersion = true;
    std::string patchUnique = "vexa_x"; // empty: no "unique" line
    std::string patchBuild = "7500";
    std::string extractSize = "1000";
    std::string packageSize = "100";
    // "/sbin/sfdisk": partition 1 of 4980480 sectors (2490240 KB), partition 3 far beyond it.
    int sfdiskStatus = 0;
    bool noFlashUpdate = false;
    bool brokenArchive = false; // "hda1.tgz" that does not decompress
    sandbox::Syscall405 call405 = sandbox::Syscall405::kEnosys;
    int errno405 = 0;
};

std::string SysVersion(const DeviceSpec &s)
{
    return "majorversion=\"" + s.sysMajor +
           "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nproductversion=\"6.1\"\n" + "buildnumber=\"" +
           s.sysBuild + "\"\n";
}

std::string PatchVersion(const DeviceSpec &s)
{
    return (s.patchUnique.empty() ? "" : "unique=\"" + s.patchUnique + "\"\n") +
           "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nproductversion=\"6.2\"\n" +
           "buildnumber=\"" + s.patchBuild + "\"\nextractsize=\"" + s.extractSize +
           "\"\npackageextractsize=\"" + s.packageSize +
           "\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n";
}

void Describe(sandbox::Device &dev, DeviceSpec s)
{
    dev.dir("/var/log");
    if (!s.patchDir) {
        dev.dir("/volume1");
        s = DeviceSpec{.patchDir = false, .patchVersion = false};
    } else {
        dev.dir(kPatchDir).dir(std::string(kPatchDir) + "/b@ckup");
        dev.file(std::string(kPatchDir) + "/b@ckup/mtd1.bin", "old image");
    }
    if (!s.netInstall) {
        dev.dir("/initrd");
    }
    std::string model = s.sysUnique.empty() ? "" : "unique=\"" + s.sysUnique + "\"\n";
    model += s.emmc ? "support_emmc_boot=\"yes\"\n" : "support_emmc_boot=\"no\"\n";
    dev.file("/etc.defaults/vexainfo.conf", model).file("/etc.defaults/VERSION", SysVersion(s));
    if (s.patchVersion) {
        dev.file(std::string(kPatchDir) + "/VERSION", PatchVersion(s));
    }
    if (s.noFlashUpdate) {
        dev.file(std::string(kPatchDir) + "/noflashupdate", "");
    }
    if (s.brokenArchive) {
        dev.file(std::string(kPatchDir) + "/hda1.tgz", "not xz data");
    }
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = s.sfdiskStatus != 0
                        ? "exit " + std::to_string(s.sfdiskStatus)
                        : "case \"$3\" in\n"
                          "-N1) echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid' ;;\n"
                          "-N3) echo '/dev/sda3   9000000  9999999  1000000  fd  Linux raid' ;;\n"
                          "esac\n";
    dev.tool(sfdisk).syscall405(s.call405, s.errno405);
}

std::string ReadOr(const sandbox::Device &dev, const std::string &path)
{
    return dev.exists(path) ? dev.read(path) : "<none>";
}

struct Outcome {
    int code;
    std::string progress;            // the start of the final progress line
    std::string message;             // the message file, "<none>" when not written
    std::vector<std::string> logged; // system-log texts that must appear
    bool backupKept;                 // "b@ckup" of the patch directory still there
};

void ExpectOutcome(const sandbox::Device &dev, const sandbox::Result &r, const Outcome &o)
{
    EXPECT_TRUE(r.exited_with(o.code)) << r.describe();
    EXPECT_THAT(ReadOr(dev, kProgress), StartsWith(o.progress));
    EXPECT_EQ(ReadOr(dev, kMessage), o.message);
    const std::vector<std::string> log = r.log_messages();
    for (const std::string &text : o.logged) {
        EXPECT_THAT(log, Contains(HasSubstr(text)));
    }
    const std::string updateLog = ReadOr(dev, kUpdateLog);
    if (o.code == 0) {
        EXPECT_THAT(updateLog, HasSubstr(kDone));
        EXPECT_THAT(updateLog, Not(HasSubstr("Failed to accomplish")));
        EXPECT_THAT(log, Not(Contains(HasSubstr("Failed to accomplish"))));
    } else {
        const std::string failed =
            "Failed to accomplish the update! (errno = " + std::to_string(o.code) + ")";
        EXPECT_THAT(updateLog, HasSubstr("\t" + failed + "\n"));
        EXPECT_THAT(log, Contains(HasSubstr(failed)));
    }
    EXPECT_EQ(dev.exists(std::string(kPatchDir) + "/b@ckup"), o.backupKept);
}

struct RunCase {
    const char *name;
    DeviceSpec spec;
    std::vector<std::string> args;
    Outcome outcome;
};

DeviceSpec With(void (*edit)(DeviceSpec &))
{
    DeviceSpec s;
    edit(s);
    return s;
}

TEST(UpdateRun, ExitCodesWithTheirReports)
{
    SANDBOX_REQUIRE();
    const RunCase cases[] = {
        {"patch directory missing",
         With([](DeviceSpec &s) { s.patchDir = false; }),
         {},
         {3, "A:-3:", "<none>", {"fail to chdir, errno = 2, No such file or directory"}, false}},
        {"patch record missing",
         With([](DeviceSpec &s) { s.patchVersion = false; }),
         {},
         {7, "A:-7:", "<none>", {"the file [/volume1/upd@te/VERSION]", "fail to analyze, error = 7"}, true}},
        {"patch identity missing",
         With([](DeviceSpec &s) { s.patchUnique = ""; }),
         {},
         {9, "A:-9:", "<none>", {"fail to analyze, error = 9"}, true}},
        {"system partition one KB short",
         With([](DeviceSpec &s) { s.extractSize = "2480001"; }),
         {},
         {16, "A:-16:", kSysVolumeShort, {"System Partition is not sufficient. (2490240 < 2490241)"}, true}},
        {"partition listing unavailable",
         With([](DeviceSpec &s) { s.sfdiskStatus = 1; }),
         {},
         {16, "A:-16:", kSysVolumeShort, {"RCPartitionConfigs(/dev/sda1) failed"}, true}},
        {"system record unreadable",
         With([](DeviceSpec &s) { s.sysMajor = ""; }),
         {},
         {6, "A:-6:", "<none>", {"fail to analyze, error = 6"}, true}},
        {"system identity missing",
         With([](DeviceSpec &s) { s.sysUnique = ""; }),
         {},
         {8, "A:-8:", "<none>", {"fail to analyze, error = 8"}, true}},
        {"major version below 2",
         With([](DeviceSpec &s) { s.sysMajor = "1"; }),
         {},
         {13, "A:-13:", "<none>", {"fail to analyze, error = 13"}, true}},
        {"intermediate release first",
         With([](DeviceSpec &s) { s.sysBuild = "7000"; }),
         {},
         {20,
          "A:-20:",
          "extramsg=\"Please upgrade to KXR 6.0-7321 first.\"\n",
          {"fail to analyze, error = 20"},
          true}},
        {"build not newer",
         With([](DeviceSpec &s) { s.patchBuild = "7400"; }),
         {},
         {10, "A:-10:", "<none>", {"orgBuildNumber = 7400, newBuildNumber=7400"}, true}},
        {"model identities differ",
         With([](DeviceSpec &s) { s.patchUnique = "vexa_y"; }),
         {},
         {12,
          "A:-12:",
          "<none>",
          {"Org Unique = [vexa_x], New Unique=[vexa_y]", "fail to analyze, error = 12"},
          true}},
        // Identities equal but for case pass; the run then stops at the missing flash directory.
        {"no flash directory",
         With([](DeviceSpec &s) { s.patchUnique = "VEXA_X"; }),
         {},
         {18,
          "P:-18:",
          "<none>",
          {"==== Start flash update ====", "This is junior, gszDevMtdPartition=[/dev/mtd5]",
           "fail to malloc mtd driver buffer, error = 38", "fail to get partition info"},
          true}},
        {"embedded boot partition not mountable",
         With([](DeviceSpec &s) { s.emmc = true; }),
         {},
         {19,
          "P:-19:",
          "<none>",
          {"The Emmc exist.", "Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"},
          true}},
        {"flash buffer not reserved",
         With([](DeviceSpec &s) {
             s.call405 = sandbox::Syscall405::kFail;
             s.errno405 = EPERM;
         }),
         {},
         {23,
          "A:-23:",
          kReboot,
          {"fail to malloc mtd driver buffer, error = 1, Operation not permitted"},
          true}},
        {"flash buffer not released after a finished run",
         With([](DeviceSpec &s) {
             s.noFlashUpdate = true;
             s.call405 = sandbox::Syscall405::kFail;
             s.errno405 = EIO;
         }),
         {"-g"},
         {23, "R:-23:", kReboot, {kDone, "fail to malloc mtd driver buffer, error = 5"}, false}},
        {"noflashupdate in a group update",
         With([](DeviceSpec &s) { s.noFlashUpdate = true; }),
         {"-g"},
         {0,
          "R:0:",
          "<none>",
          {"==== Skip flash update ====", "==== Finish mendrun post-action ===="},
          false}},
        {"final stage S",
         With([](DeviceSpec &s) { s.noFlashUpdate = true; }),
         {"-g", "-s"},
         {0, "S:0:", "<none>", {kDone}, false}},
        // A group update does no analysis: a patch without a record still goes through.
        {"group update without analysis",
         With([](DeviceSpec &s) {
             s.noFlashUpdate = true;
             s.patchVersion = false;
         }),
         {"-g"},
         {0, "R:0:", "<none>", {kDone}, false}},
        {"small update, identities equal",
         With([](DeviceSpec &s) { s.noFlashUpdate = true; }),
         {"-r", "/volume1", "-g"},
         {0, "R:0:", "<none>", {kDone}, false}},
        {"small update, identities differ",
         With([](DeviceSpec &s) { s.patchUnique = "vexa_y"; }),
         {"-r", "/volume1"},
         {12,
          "A:-12:",
          "<none>",
          {"Org Unique = [vexa_x], New Unique=[vexa_y]", "fail to analyze smallupdate Unique"},
          true}},
        {"small update, patch record missing",
         With([](DeviceSpec &s) { s.patchVersion = false; }),
         {"-r", "/volume1"},
         {12, "A:-12:", "<none>", {"the file [/volume1/upd@te/VERSION] is not exist"}, true}},
        {"post-actions after noflashupdate",
         With([](DeviceSpec &s) { s.noFlashUpdate = true; }),
         {},
         {0,
          "R:0:",
          "<none>",
          {"==== Skip flash update ====", "==== Finish mendrun post-action ===="},
          false}},
        // A post-action failure after "noflashupdate" rolls nothing back; "b@ckup" still goes.
        {"archive fails after noflashupdate",
         With([](DeviceSpec &s) {
             s.noFlashUpdate = true;
             s.brokenArchive = true;
         }),
         {"-x"},
         {26, "C:-26:", "<none>", {"==== Skip flash update ===="}, false}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, c.spec);
        std::vector<std::string> argv = {kCommand};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv);
        ExpectOutcome(dev, r, c.outcome);
    }
}

// The progress and message files are the update's: another user's files planted at their names
// before the run give way to the run's own, so whoever polls them reads the run's final line and
// message, not the planted ones.
TEST(UpdateRun, PlantedProgressAndMessageFilesGiveWayToTheRunsOwn)
{
    SANDBOX_REQUIRE();
    const RunCase cases[] = {
        {"patch directory missing",
         With([](DeviceSpec &s) { s.patchDir = false; }),
         {},
         {3, "A:-3:      ", "extramsg=\"planted\"\n", {"fail to chdir, errno = 2"}, false}},
        {"intermediate release first",
         With([](DeviceSpec &s) { s.sysBuild = "7000"; }),
         {},
         {20,
          "A:-20:      ",
          "extramsg=\"Please upgrade to KXR 6.0-7321 first.\"\n",
          {"/tmp/update.progress was not a file of root's or the running user's that only its owner may "
           "write, with one name (it is owned by uid 1000): replaced by the process's own",
           "/tmp/update.message was not a file of root's or the running user's that only its owner may "
           "write, with one name (it is owned by uid 1000): replaced by the process's own"},
          true}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, c.spec);
        dev.file(kProgress, "R:0:        and the rest of a planted line")
            .file(kMessage, "extramsg=\"planted\"\n");
        for (const char *path : {kProgress, kMessage}) {
            ASSERT_EQ(lchown(dev.host_path(path).c_str(), 1000, 1000), 0);
        }
        std::vector<std::string> argv = {kCommand};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv);
        ExpectOutcome(dev, r, c.outcome);
        EXPECT_EQ(dev.read(kProgress), c.outcome.progress) << "the run's line alone";
        struct stat st {};
        ASSERT_EQ(lstat(dev.host_path(kProgress).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// The patch directory comes from the command path: its part before the last '/', the root for a
// command in the root, "<volume>/upd@te" for a bare name. A directory longer than the 255
// characters its buffer holds is entered nowhere: neither it nor a parent whose name a cut path
// would end at is analysed.
TEST(UpdateRun, PatchDirectoryFromTheCommandPath)
{
    SANDBOX_REQUIRE();
    // "/volume1/<200 x>/<name>": each name within the 255 a file system allows.
    const std::string parent = "/volume1/" + std::string(200, 'x');
    const std::string dir255 = parent + "/" + std::string(255 - parent.size() - 1, 'y');
    const std::string dir256 = parent + "/" + std::string(256 - parent.size() - 1, 'z');
    ASSERT_EQ(dir255.size(), 255u);
    struct Case {
        std::string argv0;
        std::string patchDir;
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {"/mendrun", "/", {"-g"}, 0},
        {"mendrun", "/volume2/upd@te", {"-g", "-v", "/volume2"}, 0},
        {"./mendrun", "/start", {"-g"}, 0},
        {"/volume1/upd@te/mendrun", "/volume1/upd@te", {"-g"}, 0},
        {dir255 + "/mendrun", dir255, {"-g"}, 0},
        {dir256 + "/mendrun", dir256, {}, 3},
        {dir256 + "/mendrun", dir256, {"-g"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv0.size() > 64 ? c.patchDir.substr(c.patchDir.rfind('/')) : c.argv0);
        sandbox::Device dev;
        DeviceSpec spec;
        Describe(dev, spec);
        const std::string dir = c.patchDir == "/" ? "" : c.patchDir;
        dev.dir("/start").dir(c.patchDir).file(dir + "/noflashupdate", "");
        // A patch in the parent that a run entering it would analyse.
        dev.file(parent + "/VERSION", PatchVersion(spec));
        std::vector<std::string> argv = {c.argv0};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sandbox::RunOptions options;
        options.cwd = "/start";
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv, options);
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        const std::vector<std::string> log = r.log_messages();
        if (c.code == 0) {
            EXPECT_THAT(log, Contains(HasSubstr("==== Skip flash update ====")));
            continue;
        }
        EXPECT_THAT(log, Contains(HasSubstr("fail to chdir, errno = 36, File name too long")));
        EXPECT_THAT(ReadOr(dev, kProgress), StartsWith("A:-3:"));
        for (const char *text : {"==== Skip flash update ====", "BuildNumber", "fail to analyze",
                                 "Upgrade from version", "==== Start flash update ===="}) {
            EXPECT_THAT(log, Not(Contains(HasSubstr(text))));
        }
    }
}

// Codes 1 and 2 need a starting directory the run cannot open or cannot return to; root passes
// every permission check, so the binary runs as an unprivileged user there.
TEST(UpdateRun, StartingDirectoryCannotBeOpenedOrReturnedTo)
{
    SANDBOX_REQUIRE();
    struct Case {
        mode_t mode;
        bool revoke; // the patch's utility program takes the search permission away during the run
        Outcome outcome;
    };
    const Case cases[] = {
        // No search permission: "." cannot be opened; no release, no return.
        {0,
         false,
         {1, "A:-1:", "<none>", {"fail to open current directory. errno=13, Permission denied"}, true}},
        // Opened, then the return through the handle is refused.
        {0755, true, {2, "R:-2:", "<none>", {kDone, "fail to malloc mtd driver buffer, error = 38"}, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        sandbox::Device dev;
        DeviceSpec spec;
        spec.noFlashUpdate = true;
        Describe(dev, spec);
        // The unprivileged run can neither remove root's "b@ckup" nor write root's files.
        dev.dir("/start", c.mode).file(kUpdateLog, "", 0666).dir("/tmp", 01777);
        ASSERT_EQ(::chown(dev.host_path("/start").c_str(), 65534, 65534), 0);
        if (c.revoke) {
            const std::string body = "#!/bin/sh\nchmod 0 /start\n";
            InstallFakeCksum(dev);
            dev.file(std::string(kPatchDir) + "/mendrun_manutil", body, 0755)
                .file(std::string(kPatchDir) + "/checksum.vexa", ChecksumListLine(body, "mendrun_manutil"));
        }
        dev.bind(MENDRUN_BINARY, "/usr/bin/mendrun-under-test");
        sandbox::RunOptions options;
        options.cwd = "/start";
        sandbox::Result r = dev.run(
            [] {
                if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                    return 125;
                }
                char szPath[] = "/usr/bin/mendrun-under-test";
                char szCmd[] = "/volume1/upd@te/mendrun";
                char szG[] = "-g";
                char *argv[] = {szCmd, szG, nullptr};
                execv(szPath, argv);
                return 126;
            },
            options);
        ExpectOutcome(dev, r, c.outcome);
        if (c.outcome.code == 1) {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("mtd driver buffer"))));
        }
    }
}

// A device whose "/bin/sh" cannot be executed (a shell built for another machine would fail
// the same way): the fake tools the run needs before its programs (the checksum tool, the
// partition listing) start by the host's dash instead, so that only the run's own exec fails.
void BreakShell(sandbox::Device &dev)
{
    for (const char *tool : {kszFakeCksum, "/sbin/sfdisk"}) {
        std::string text = dev.read(tool);
        ASSERT_THAT(text, StartsWith("#!/bin/sh\n"));
        dev.file(tool, "#!/usr/bin/dash\n" + text.substr(text.find('\n') + 1), 0755);
    }
    dev.file("/bin/sh", dev.read("/usr/bin/dash"), 0644);
}

// The patch's utility program runs with the patch directory and the volume only when it is
// root's own, not writable by group or others, and pinned by the patch's checksum list; a refused
// one, or one whose shell cannot be executed, is logged and skipped. A refused boot-loader script,
// or a trusted one whose shell cannot be executed, ends the flash phase with 19 before the raw
// flash is asked for anything.
TEST(UpdateRun, PatchProgramsRunOnlyWhenTrusted)
{
    SANDBOX_REQUIRE();
    const std::string manutil = std::string(kPatchDir) + "/mendrun_manutil";
    const std::string script = std::string(kPatchDir) + "/uboot_do_upd.sh";
    const std::string marker = "/tmp/ran";
    const std::string body = "#!/bin/sh\necho \"$0 $*\" >> " + marker + "\n";
    struct Case {
        mode_t mode;
        bool listed;
        bool runs;
        std::string refusal; // empty: trusted, not refused
        bool shellRuns = true;
    };
    const Case cases[] = {
        {0755, true, true, ""},
        {0775, true, false, "refuse to run "},
        {0757, true, false, "refuse to run "},
        {0755, false, false, "does not match its line in /volume1/upd@te/checksum.vexa"},
        {0755, true, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << (c.listed ? " listed" : " not listed")
                                          << (c.shellRuns ? "" : ", shell not executable"));
        // A trusted program is not refused: whatever stops it, its check did not.
        const auto expectRefusal = [&c](const std::vector<std::string> &log) {
            if (c.refusal.empty()) {
                EXPECT_THAT(log, Not(Contains(HasSubstr("refuse to run "))));
                EXPECT_THAT(log, Not(Contains(HasSubstr("does not match its line"))));
            } else {
                EXPECT_THAT(log, Contains(HasSubstr(c.refusal)));
            }
        };
        {
            sandbox::Device dev;
            DeviceSpec spec;
            spec.noFlashUpdate = true;
            Describe(dev, spec);
            InstallFakeCksum(dev);
            dev.file(manutil, body, c.mode)
                .file(std::string(kPatchDir) + "/checksum.vexa",
                      c.listed ? ChecksumListLine(body, "mendrun_manutil") : "");
            if (!c.shellRuns) {
                BreakShell(dev);
            }
            sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand, "-g", "-v", "/volume1"});
            EXPECT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_THAT(r.log_messages(),
                        Contains(HasSubstr("mendrun_manutil exist, execute mendrun_manutil")));
            if (c.runs) {
                EXPECT_EQ(ReadOr(dev, marker), manutil + " /volume1/upd@te /volume1\n");
            } else {
                EXPECT_EQ(ReadOr(dev, marker), "<none>");
                expectRefusal(r.log_messages());
            }
            if (!c.shellRuns) {
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Fail to execute " + manutil)));
            }
        }
        sandbox::Device dev;
        Describe(dev, DeviceSpec{});
        InstallFakeCksum(dev);
        dev.file(script, body, c.mode)
            .file(std::string(kPatchDir) + "/checksum.vexa",
                  c.listed ? ChecksumListLine(body, "uboot_do_upd.sh") : "");
        if (!c.shellRuns) {
            BreakShell(dev);
        }
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand, "-g"});
        if (c.runs) {
            // Its own status is not examined: the run goes on to the (missing) flash directory,
            // and the script got "-g" in a group update.
            EXPECT_EQ(ReadOr(dev, marker), "uboot_do_upd.sh -g\n");
            EXPECT_TRUE(r.exited_with(18)) << r.describe();
        } else {
            EXPECT_EQ(ReadOr(dev, marker), "<none>");
            expectRefusal(r.log_messages());
            // The raw flash's directory is the flash phase's first request of it.
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("fail to get partition info"))));
            ExpectOutcome(dev, r,
                          {19,
                           "P:-19:",
                           "<none>",
                           {"VEXARedBootUpdCheckAndApply", "Execute /bin/sh uboot_do_upd.sh -g Error",
                            "fail to check if the uboot update is needed"},
                           true});
        }
    }
}

// The checksum check of a patch program writes its reference line under a private name: whatever
// another user made at "/tmp/cksum.tmp" beforehand neither makes a pinned boot-loader script fail
// its check (code 19, "does not match its line") nor is written through; it is replaced by root's
// reference (a directory stays), and no private name stays behind.
TEST(UpdateRun, PatchProgramTrustedWhateverStandsAtTheOldReferenceName)
{
    SANDBOX_REQUIRE();
    const std::string script = std::string(kPatchDir) + "/uboot_do_upd.sh";
    const std::string body = "#!/bin/sh\necho \"$0 $*\" >> /tmp/ran\n";
    const std::string planted = "/tmp/cksum.tmp";
    for (const sandbox::Planted kind : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(kind));
        sandbox::Device dev;
        Describe(dev, DeviceSpec{});
        InstallFakeCksum(dev);
        dev.file(script, body, 0755)
            .file(std::string(kPatchDir) + "/checksum.vexa", ChecksumListLine(body, "uboot_do_upd.sh"));
        ASSERT_TRUE(sandbox::plant(dev, planted, kind));
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand, "-g"});
        // The script ran; the run goes on to the (missing) flash directory.
        EXPECT_EQ(ReadOr(dev, "/tmp/ran"), "uboot_do_upd.sh -g\n");
        EXPECT_TRUE(r.exited_with(18)) << r.describe();
        EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("does not match its line"))));
        EXPECT_EQ(ChecksumReferenceLeft(dev, kind), "");
        for (const std::string &name : dev.names("/tmp")) {
            EXPECT_THAT(name, Not(StartsWith("cksum.tmp."))) << "left behind";
        }
    }
}

// A patch at `dir`, not to flash, with a utility program that leaves its path in "/tmp/ran" when
// it runs and a package payload for the volume.
void PatchAt(sandbox::Device &dev, const std::string &dir)
{
    const std::string body = "#!/bin/sh\necho \"$0\" >> /tmp/ran\n";
    InstallFakeCksum(dev);
    dev.file(dir + "/VERSION", PatchVersion(DeviceSpec{}))
        .file(dir + "/noflashupdate", "")
        .file(dir + "/mendrun_manutil", body, 0755)
        .file(dir + "/checksum.vexa", ChecksumListLine(body, "mendrun_manutil"))
        .file(dir + "/packages/a.spk", "package");
}

void OwnedBy(sandbox::Device &dev, const std::string &path, uid_t uid)
{
    ASSERT_EQ(::lchown(dev.host_path(path).c_str(), uid, uid), 0) << path;
}

// Where another user may rename names on the way to the patch directory or the volume (a
// directory others may write without the sticky bit, or one of his, or his link in "/tmp"), what
// the run checks there by name could be swapped before it is used: the run stops before it runs
// the patch's programs or places anything, with a line that names the directory and why. In a
// sticky directory the run goes on as before.
TEST(UpdateRun, PatchDirectoryAndVolumeWhereOthersMayRenameAreNotUsed)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        void (*setup)(sandbox::Device &);
        std::vector<std::string> argv;
        std::string volume; // where the payload goes on success
        Outcome outcome;
    };
    const char *const kEperm = "fail to chdir, errno = 1, Operation not permitted";
    const Case cases[] = {
        {"patch directory in a directory others may write",
         [](sandbox::Device &d) {
             PatchAt(d, "/share/upd@te");
             d.dir("/share", 0777);
         },
         {"/share/upd@te/mendrun"},
         "/volume1",
         {3,
          "A:-3:",
          "<none>",
          {"refuse the patch directory /share/upd@te: /share (others can write it, mode 0777)", kEperm},
          false}},
        {"patch directory others may write",
         [](sandbox::Device &d) {
             PatchAt(d, kPatchDir);
             d.dir(kPatchDir, 0777);
         },
         {kCommand},
         "/volume1",
         {3,
          "A:-3:",
          "<none>",
          {"refuse the patch directory /volume1/upd@te: /volume1/upd@te (others can write it, mode 0777)",
           kEperm},
          false}},
        {"patch directory in another user's directory",
         [](sandbox::Device &d) {
             PatchAt(d, "/srv/upd@te");
             OwnedBy(d, "/srv", 1000);
         },
         {"/srv/upd@te/mendrun"},
         "/volume1",
         {3,
          "A:-3:",
          "<none>",
          {"refuse the patch directory /srv/upd@te: /srv (it is owned by uid 1000)", kEperm},
          false}},
        {"patch directory through another user's link in /tmp",
         [](sandbox::Device &d) {
             PatchAt(d, "/srv/upd@te");
             d.symlink("/tmp/patch", "/srv/upd@te");
             OwnedBy(d, "/tmp/patch", 1000);
         },
         {"/tmp/patch/mendrun"},
         "/volume1",
         {3,
          "A:-3:",
          "<none>",
          {"refuse the patch directory /tmp/patch: /tmp/patch (it is owned by uid 1000)", kEperm},
          false}},
        {"volume others may write",
         [](sandbox::Device &d) {
             PatchAt(d, kPatchDir);
             d.dir("/volume2", 0777);
         },
         {kCommand, "-v", "/volume2"},
         "/volume2",
         {26,
          "A:-26:",
          "<none>",
          {"refuse the volume /volume2: /volume2 (others can write it, mode 0777)"},
          false}},
        {"volume in a directory others may write",
         [](sandbox::Device &d) {
             PatchAt(d, kPatchDir);
             d.dir("/share/volume", 0755).dir("/share", 0777);
         },
         {kCommand, "-v", "/share/volume"},
         "/share/volume",
         {26,
          "A:-26:",
          "<none>",
          {"refuse the volume /share/volume: /share (others can write it, mode 0777)"},
          false}},
        // Others may only add names of their own in a sticky directory.
        {"patch directory in a sticky directory",
         [](sandbox::Device &d) {
             PatchAt(d, "/share/upd@te");
             d.dir("/share", 01777);
         },
         {"/share/upd@te/mendrun"},
         "/volume1",
         {0, "R:0:", "<none>", {kDone}, false}},
        {"volume /tmp",
         [](sandbox::Device &d) { PatchAt(d, kPatchDir); },
         {kCommand, "-v", "/tmp"},
         "/tmp",
         {0, "R:0:", "<none>", {kDone}, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, With([](DeviceSpec &s) { s.patchDir = false; }));
        c.setup(dev);
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, c.argv);
        ExpectOutcome(dev, r, c.outcome);
        const bool used = c.outcome.code == 0;
        EXPECT_EQ(ReadOr(dev, "/tmp/ran") != "<none>", used);
        EXPECT_EQ(dev.exists(c.volume + "/VexaUpgradePackages/a.spk"), used);
        if (!used) {
            for (const char *text : {"fail to analyze", "mendrun_manutil exist",
                                     "==== Skip flash update ====", "==== Start flash update ===="}) {
                EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr(text))));
            }
        }
    }
}

// A patch directory others may write is no place to take a patch from, sticky or not: another
// user's empty "noflashupdate" there would skip the whole flash, and images or payloads the patch
// does not ship would be taken from there too. Sticky "/tmp" is refused whether the command path
// names it "/tmp/mendrun", "/tmp//mendrun" or "./mendrun" from "/tmp", and so is root's own sticky
// directory elsewhere: code 3 before anything is used, with one and the same line for every
// spelling. Root's own directory that only root may write is used, marker and all.
TEST(UpdateRun, PatchDirectoryOthersMayWriteIsRefusedUnderEverySpelling)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *argv0;
        const char *cwd;
        const char *dir;
        mode_t mode; // of `dir`
        int code;
        const char *refusal; // the one "refuse the patch directory" line, empty when used
    };
    const char *const kTmp = "refuse the patch directory /tmp: /tmp (others can write it, mode 1777)";
    const char *const kSrv =
        "refuse the patch directory /srv/patch: /srv/patch (others can write it, mode 1777)";
    const Case cases[] = {
        {"/tmp/mendrun", "/", "/tmp", 01777, 3, kTmp},
        {"/tmp//mendrun", "/", "/tmp", 01777, 3, kTmp},
        {"/tmp/./mendrun", "/", "/tmp", 01777, 3, kTmp},
        {"./mendrun", "/tmp", "/tmp", 01777, 3, kTmp},
        {"/srv/patch/mendrun", "/", "/srv/patch", 01777, 3, kSrv},
        {"../patch/mendrun", "/srv/start", "/srv/patch", 01777, 3, kSrv},
        {"/srv/patch/mendrun", "/", "/srv/patch", 0755, 0, ""},
    };
    for (const Case &c : cases) {
        char szMode[8];
        std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(std::string(c.argv0) + " from " + c.cwd + ", mode " + szMode);
        sandbox::Device dev;
        Describe(dev, With([](DeviceSpec &s) { s.patchDir = false; }));
        dev.dir("/srv/start").dir(c.dir, c.mode);
        const std::string marker = std::string(c.dir) + "/noflashupdate";
        ASSERT_TRUE(sandbox::plant(dev, marker, sandbox::Planted::kOtherUsersFile));
        sandbox::RunOptions options;
        options.cwd = c.cwd;
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {c.argv0, "-g"}, options);
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        std::vector<std::string> refusals;
        for (const std::string &line : r.log_messages()) {
            if (line.find("refuse the patch directory") != std::string::npos) {
                refusals.push_back(line.substr(line.find("refuse")));
            }
        }
        if (c.code == 0) {
            EXPECT_THAT(refusals, ::testing::IsEmpty());
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("==== Skip flash update ====")));
            EXPECT_THAT(ReadOr(dev, kProgress), StartsWith("R:0:"));
            continue;
        }
        EXPECT_THAT(refusals, ::testing::ElementsAre(c.refusal));
        EXPECT_THAT(ReadOr(dev, kProgress), StartsWith("A:-3:"));
        EXPECT_THAT(r.log_messages(),
                    Contains(HasSubstr("fail to chdir, errno = 1, Operation not permitted")));
        for (const char *text : {"==== Skip flash update ====", "==== Start flash update ===="}) {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr(text))));
        }
        EXPECT_EQ(sandbox::planted_changes(dev, marker, sandbox::Planted::kOtherUsersFile), "");
    }
}

// Root starts "./mendrun" inside another user's directory whose name carries a line end and a
// terminal escape: the refusal names the directory with those bytes written out, so the name can
// neither forge a line of the system log nor drive the terminal that shows it. No line of the run
// holds a control byte.
TEST(UpdateRun, NamesFromTheFilesystemAreLoggedWithoutTheirControlBytes)
{
    SANDBOX_REQUIRE();
    const std::string dir = "/tmp/u\n\x1b[2Jmendrun: update completed";
    sandbox::Device dev;
    Describe(dev, With([](DeviceSpec &s) { s.patchDir = false; }));
    dev.dir("/tmp", 01777).dir(dir, 0755);
    ASSERT_EQ(::lchown(dev.host_path(dir).c_str(), 1000, 1000), 0);
    sandbox::RunOptions options;
    options.cwd = dir;
    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {"./mendrun", "-g"}, options);
    EXPECT_TRUE(r.exited_with(3)) << r.describe();
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("refuse the patch directory /tmp/u\\n\\x1b[2Jmendrun: update completed: "
                                   "/tmp/u\\n\\x1b[2Jmendrun: update completed (it is owned by uid 1000)")));
    for (const std::string &line : r.log_messages()) {
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
    }
}

// On build 7135 a failed run removes "kxr-upgrade" from the custom list of every package service
// and only of those; a successful run touches no service.
TEST(UpdateRun, Build7135ResetOfPackageServices)
{
    SANDBOX_REQUIRE();
    const std::string base = "/usr/vexa/etc/vexaservice.d/";
    const std::string runtime = "/run/vexaservice/service/";
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail);
        sandbox::Device dev;
        DeviceSpec spec;
        spec.sysBuild = "7135";
        spec.noFlashUpdate = !fail;
        Describe(dev, spec);
        dev.file(base + "pkg.cfg",
                 R"({"auto_start":"no","init_job_map":{"upstart":["u"]},"is_package":"yes"})")
            .file(runtime + "pkg.cfg", R"({"custom":["a","kxr-upgrade","b"]})")
            .file(base + "plain.cfg", R"({"auto_start":"no","init_job_map":{"upstart":["u"]}})")
            .file(runtime + "plain.cfg", R"({"custom":["kxr-upgrade"]})");
        // Failing: the gate wants an intermediate release (code 20); succeeding: a group update.
        sandbox::Result r = fail ? dev.exec_host(MENDRUN_BINARY, {kCommand})
                                 : dev.exec_host(MENDRUN_BINARY, {kCommand, "-g"});
        EXPECT_TRUE(r.exited_with(fail ? 20 : 0)) << r.describe();
        EXPECT_EQ(dev.read(runtime + "pkg.cfg").find("kxr-upgrade") == std::string::npos, fail);
        EXPECT_THAT(dev.read(runtime + "pkg.cfg"), HasSubstr("\"b\""));
        EXPECT_THAT(dev.read(runtime + "plain.cfg"), HasSubstr("kxr-upgrade"));
        if (fail) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Start reset reason for v.7135 ")));
        } else {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("reset reason"))));
        }
    }
    sandbox::Device dev;
    Describe(dev, With([](DeviceSpec &s) { s.patchBuild = "7400"; }));
    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand});
    EXPECT_TRUE(r.exited_with(10)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("No need to reset reason for v.7400 ")));
}

} // namespace
