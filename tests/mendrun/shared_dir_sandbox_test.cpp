// Names another user planted in the directories that others may write ("/tmp", a volume that is
// "/tmp", a patch directory anyone may write): each place of the command that reaches one is shown
// one planted name (another user's file or directory, a link, a file others may write, a file with
// two names) and must neither believe it nor write through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "../platform/fake_cksum.h"
#include "boot_partition.h"
#include "compat_report.h"
#include "hook.h"
#include "post_actions.h"
#include "progress.h"
#include "sandbox.h"
#include "settings.h"
#include "update_run.h"

namespace {
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The refusal texts expect "uid 1000", so this value and those strings change together.
constexpr uid_t kOther = 1000;

void OtherUsers(sandbox::Device &dev, const std::string &path)
{
    // lchown changes the name itself, so when path is a link, the link and not its target becomes
    // the other user's.
    ASSERT_EQ(::lchown(dev.host_path(path).c_str(), kOther, kOther), 0) << path;
}

// A second name for `path`, as a user who may write `other`'s directory makes it.
void SecondName(sandbox::Device &dev, const std::string &path, const std::string &other)
{
    // A hard link raises the file's link count to 2, which the refusals report as "it has a second
    // name, 2 links".
    ASSERT_EQ(::link(dev.host_path(path).c_str(), dev.host_path(other).c_str()), 0) << other;
}

uid_t Owner(const sandbox::Device &dev, const std::string &path)
{
    struct stat st {};
    // lstat reports a link's own owner; a missing path gives (uid_t)-1, so it never equals 0 or
    // kOther.
    return ::lstat(dev.host_path(path).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The active node of a running, healthy cluster with its event script in "/tmp/ha".
constexpr char kHATool[] = "/usr/vexa/vexaha/sbin/vexaha";
// The cluster cases read this file afterwards to show that it was neither rewritten nor replaced.
constexpr char kScript[] = "/tmp/ha/handle_ais.sh";
constexpr char kScriptText[] = "case \"$1\" in\n\"STRUCT  \")\n\t;;\nesac\n";

// Plants the running and active-role markers, the event script and the tools the peer preparation
// calls; rsync and crm_node are recorded so NothingSentToThePeer can check that they stayed
// unused.
void Cluster(sandbox::Device &dev)
{
    sandbox::FakeTool tool(kHATool);
    // The tool answers only these three options and prints nothing for any other.
    tool.script = "case \"$1\" in\n"
                  "--status) echo healthy ;;\n"
                  "--remote-name) echo vexa-b ;;\n"
                  "--remote-drbdip) echo 169.254.1.2 ;;\n"
                  "esac\n";
    // Each builder call returns the device, so the plants are made in this order: the "/tmp/ha"
    // directory before the script inside it.
    dev.file("/tmp/.ha.running", "")
        .file("/tmp/ha_role_active", "")
        .dir("/tmp/ha")
        .file(kScript, kScriptText, 0755)
        .tool(tool)
        .tool(sandbox::FakeTool("/usr/bin/rsync"))
        .tool(sandbox::FakeTool("/bin/crm_node"));
}

void NothingSentToThePeer(const sandbox::Device &dev)
{
    // An empty call list for both tools means the peer received neither a copy nor a cluster
    // command.
    EXPECT_THAT(dev.tool_calls("/usr/bin/rsync"), IsEmpty());
    EXPECT_THAT(dev.tool_calls("/bin/crm_node"), IsEmpty());
}

void UseVolume(const char *szVolume)
{
    // snprintf truncates to the buffer and always ends it with a NUL; "%s" keeps the volume from
    // being read as a format.
    std::snprintf(gszUpdtVolume, sizeof gszUpdtVolume, "%s", szVolume);
}

// One boot-partition file to be updated, named as on the partition.
PATCH_INFO BootRow()
{
    // Value-initialised, so every field not set below is zero or null.
    PATCH_INFO row{};
    row.szPartName = "zImage";
    row.szFileName = "zImage";
    row.fNeedUpdate = 1;
    row.fRequired = 1;
    return row;
}

// The command's planted-name cases. `run` runs in the device and its printed value is `out`;
// `check` looks at what is left.
struct Case {
    const char *name;
    std::function<void(sandbox::Device &)> setup;
    // Runs inside the device; what it prints is compared whole with out.
    std::function<int()> run;
    std::string out;
    // Receives the device after the run and the run's result, for its files and log.
    std::function<void(const sandbox::Device &, const sandbox::Result &)> check;
    // The line that names the refused path and why, when the case is a refusal.
    const char *why = nullptr;
};

// Printing the value and returning 0 lets every case exit with status 0, which the loop asserts,
// and be judged by its printed text alone; no newline, so the text compares exactly.
int Print(int value)
{
    std::printf("%d", value);
    return 0;
}

TEST(SharedDirectories, PlantedNamesAreNeitherBelievedNorWrittenThrough)
{
    SANDBOX_REQUIRE();
    // Each case sets up one planted name, runs one function and checks what is left; cases with a
    // why also need that refusal in the log.
    const Case cases[] = {
        // The progress and message files are the update's: what another user planted there gives
        // way to a file of the run's own (the whole table is in own_files_sandbox_test.cpp).
        {"progress file of another user's",
         [](sandbox::Device &d) {
             d.file(kszUpdtProgressFile, "theirs");
             OtherUsers(d, kszUpdtProgressFile);
         },
         [] { return Print(UPDTProgressSet('P', 40)); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // The run's record replaces the planted text; the spaces after the value are part of
             // the expected file.
             EXPECT_EQ(d.read(kszUpdtProgressFile), "P:40:      ");
             // Owner 0 means the file was made anew by the run and not written into the other
             // user's file.
             EXPECT_EQ(Owner(d, kszUpdtProgressFile), 0u);
         }},
        {"progress file its group may write",
         [](sandbox::Device &d) { d.file(kszUpdtProgressFile, "theirs", 0664); },
         [] { return Print(UPDTProgressSet('P', 40)); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_EQ(d.read(kszUpdtProgressFile), "P:40:      ");
             // The group-writable 0664 file gives way to one with mode 0644.
             EXPECT_EQ(d.mode(kszUpdtProgressFile) & 07777, 0644u);
         }},
        {"progress file with a second name",
         [](sandbox::Device &d) {
             d.file("/tmp/.roots", "root's own\n");
             // The progress file becomes a second name of root's file, so writing through the name
             // would change /tmp/.roots.
             SecondName(d, "/tmp/.roots", kszUpdtProgressFile);
         },
         [] { return Print(UPDTProgressSet('P', 40)); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // The shared file keeps its text, so the progress file was made anew rather than
             // written through.
             EXPECT_EQ(d.read("/tmp/.roots"), "root's own\n");
             EXPECT_EQ(d.read(kszUpdtProgressFile), "P:40:      ");
         }},
        {"message file of another user's",
         [](sandbox::Device &d) {
             d.file(kszUpdtMessageFile, "theirs");
             OtherUsers(d, kszUpdtMessageFile);
         },
         [] { return Print(UPDTMessageSet("extramsg", "text")); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // The run's entry replaces the planted text in full.
             EXPECT_EQ(d.read(kszUpdtMessageFile), "extramsg=\"text\"");
             EXPECT_EQ(Owner(d, kszUpdtMessageFile), 0u);
         }},

        // A patch program where others may put names counts only with one name; where only root
        // may write, a second name made elsewhere changes nothing.
        {"patch program with a second name where others may write",
         [](sandbox::Device &d) {
             // 01777 lets anyone add names but not rename another's; the second name lives in that
             // same directory, so the check prints 0 and logs the refusal.
             d.dir("/volume1/upd@te", 01777).file("/volume1/upd@te/mendrun_manutil", "#!/bin/sh\n", 0755);
             SecondName(d, "/volume1/upd@te/mendrun_manutil", "/volume1/upd@te/theirs");
         },
         [] { return Print(UpdtPatchProgramOwnedByRoot("/volume1/upd@te/mendrun_manutil")); }, "0",
         [](const sandbox::Device &, const sandbox::Result &r) {
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr("refuse to run /volume1/upd@te/mendrun_manutil")));
         },
         "refuse to run /volume1/upd@te/mendrun_manutil: not a regular file owned by root and writable only "
         "by it (it has a second name, 2 links)"},
        {"patch program with a second name where only root may write",
         [](sandbox::Device &d) {
             // Here the second name is made outside the patch directory, and the program still
             // counts, printing 1.
             d.dir("/volume1/upd@te").file("/volume1/upd@te/mendrun_manutil", "#!/bin/sh\n", 0755);
             SecondName(d, "/volume1/upd@te/mendrun_manutil", "/volume1/other");
         },
         [] { return Print(UpdtPatchProgramOwnedByRoot("/volume1/upd@te/mendrun_manutil")); }, "1",
         [](const sandbox::Device &, const sandbox::Result &) {}},

        // Where others may rename names without the sticky bit, a checked program could be swapped
        // before it runs by its path.
        {"patch program in a directory others may write without the sticky bit",
         [](sandbox::Device &d) {
             // The program has one name and mode 0755; the directory's 0777 alone is refused.
             d.dir("/volume1/upd@te", 0777).file("/volume1/upd@te/mendrun_manutil", "#!/bin/sh\n", 0755);
         },
         [] { return Print(UpdtPatchProgramOwnedByRoot("/volume1/upd@te/mendrun_manutil")); }, "0",
         [](const sandbox::Device &, const sandbox::Result &r) {
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr("refuse to run /volume1/upd@te/mendrun_manutil: /volume1/upd@te "
                                            "(others can write it, mode 0777)")));
         }},

        // "upd@te" on the volume "/tmp": entered only when it is root's own real directory.
        {"patch directory of another user's on the volume /tmp",
         [](sandbox::Device &d) {
             // The planted noflashupdate marker would change the run if believed; the missing
             // "Skip flash update" line shows it was not read.
             d.dir("/start").dir("/tmp/upd@te").file("/tmp/upd@te/noflashupdate", "");
             // Only the directory is handed over; the marker inside stays root's.
             OtherUsers(d, "/tmp/upd@te");
         },
         [] {
             // The volume and group-update flag are set inside the run, so they hold only in the
             // device's process.
             UseVolume("/tmp");
             gfUpdtGroupUpdate = 1;
             // The run prints 3 after the refused chdir, whose errno 1 is EPERM.
             return Print(UPDTUpdateRun(UPDT_RUN_OPTIONS{}, "mendrun"));
         },
         "3",
         [](const sandbox::Device &, const sandbox::Result &r) {
             EXPECT_THAT(
                 r.log_messages(),
                 Contains(HasSubstr(
                     "refuse the patch directory /tmp/upd@te: /tmp/upd@te (it is owned by uid 1000)")));
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr("fail to chdir, errno = 1, Operation not permitted")));
             EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("Skip flash update"))));
         }},
        {"patch directory that is a link on the volume /tmp",
         [](sandbox::Device &d) {
             // The link points at a real directory of root's holding the marker; the run still
             // refuses the link itself.
             d.dir("/start")
                 .dir("/srv/patch")
                 .file("/srv/patch/noflashupdate", "")
                 .symlink("/tmp/upd@te", "/srv/patch");
         },
         [] {
             UseVolume("/tmp");
             gfUpdtGroupUpdate = 1;
             return Print(UPDTUpdateRun(UPDT_RUN_OPTIONS{}, "mendrun"));
         },
         "3",
         [](const sandbox::Device &, const sandbox::Result &r) {
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr(
                             "refuse the patch directory /tmp/upd@te: /tmp/upd@te (it is a symbolic link)")));
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr("fail to chdir, errno = 1, Operation not permitted")));
             EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("Skip flash update"))));
         }},

        // "/tmp/ha": used only when it is root's own real directory; its script only with one name.
        {"/tmp/ha of another user's",
         [](sandbox::Device &d) {
             Cluster(d);
             // Only the directory changes owner; the script inside stays root's and mode 0755.
             OtherUsers(d, "/tmp/ha");
         },
         [] { return Print(UPDTPrepareHAPeer()); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_EQ(d.read(kScript), kScriptText);
             NothingSentToThePeer(d);
         },
         "refuse to use /tmp/ha: not a directory of root's that only root may write (it is owned by uid "
         "1000)"},
        {"/tmp/ha that others may write",
         [](sandbox::Device &d) {
             Cluster(d);
             // Made by Cluster with its own mode, the directory is opened to everyone afterwards.
             ASSERT_EQ(::chmod(d.host_path("/tmp/ha").c_str(), 0777), 0);
         },
         [] { return Print(UPDTPrepareHAPeer()); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_EQ(d.read(kScript), kScriptText);
             NothingSentToThePeer(d);
         },
         "refuse to use /tmp/ha: not a directory of root's that only root may write (others can write it, "
         "mode 0777)"},
        {"/tmp/ha that is a link to root's directory",
         [](sandbox::Device &d) {
             Cluster(d);
             // The script and directory are removed and rebuilt at /srv/ha, so the link's target
             // is a directory of root's holding the same script.
             d.remove(kScript).remove("/tmp/ha").dir("/srv/ha").file("/srv/ha/handle_ais.sh", kScriptText,
                                                                     0755);
             d.symlink("/tmp/ha", "/srv/ha");
         },
         [] { return Print(UPDTPrepareHAPeer()); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_EQ(d.read("/srv/ha/handle_ais.sh"), kScriptText);
             NothingSentToThePeer(d);
         },
         "refuse to use /tmp/ha: not a directory of root's that only root may write (it is a symbolic link)"},
        {"event script with a second name",
         [](sandbox::Device &d) {
             Cluster(d);
             // The second name sits in "/tmp", outside "/tmp/ha", yet the script is refused.
             SecondName(d, kScript, "/tmp/theirs");
         },
         [] { return Print(UPDTPrepareHAPeer()); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &r) {
             EXPECT_EQ(d.read(kScript), kScriptText);
             NothingSentToThePeer(d);
             EXPECT_THAT(r.log_messages(), Contains(HasSubstr("refuse to run /tmp/ha/handle_ais.sh")));
         },
         "refuse to run /tmp/ha/handle_ais.sh: not a regular file owned by root and writable only by it, "
         "with one name (it has a second name, 2 links)"},

        // The volume's products on a volume that is "/tmp": made anew, never written into.
        {"VexaUpgrade.tar of another user's on the volume /tmp",
         [](sandbox::Device &d) {
             d.dir("/upd@te")
                 .file("/upd@te/hda1.tgz", "not an archive")
                 .file("/tmp/VexaUpgrade.tar", "theirs");
             OtherUsers(d, "/tmp/VexaUpgrade.tar");
         },
         [] {
             (void)UPDTArchiveDecompress("/upd@te", "/tmp", 10);
             // The decompression's result is not printed; only who owns the file afterwards
             // counts.
             return Print(0);
         },
         "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // Whatever xz made of it, the file is not the other user's any more.
             EXPECT_NE(Owner(d, "/tmp/VexaUpgrade.tar"), kOther);
         }},
        {"checksum.vexa with a second name on the volume /tmp",
         [](sandbox::Device &d) {
             InstallFakeCksum(d);
             d.file("/tmp/VexaUpgrade.tar.gz", "archive bytes").file("/tmp/.roots", "root's own\n");
             // checksum.vexa becomes a second name of root's file, so writing through it would
             // change /tmp/.roots.
             SecondName(d, "/tmp/.roots", "/tmp/checksum.vexa");
         },
         [] { return Print(UPDTArchiveChecksumWrite("/tmp/VexaUpgrade.tar.gz", "/tmp")); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_EQ(d.read("/tmp/.roots"), "root's own\n");
             // The new checksum file names the archive, and the shared file keeps its text.
             EXPECT_THAT(d.read("/tmp/checksum.vexa"), HasSubstr(" VexaUpgrade.tar.gz "));
         }},
        {"checksum.vexa of another user's on the volume /tmp",
         [](sandbox::Device &d) {
             InstallFakeCksum(d);
             d.file("/tmp/VexaUpgrade.tar.gz", "archive bytes").file("/tmp/checksum.vexa", "theirs\n");
             OtherUsers(d, "/tmp/checksum.vexa");
         },
         [] { return Print(UPDTArchiveChecksumWrite("/tmp/VexaUpgrade.tar.gz", "/tmp")); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // Made anew by the run, the checksum file is root's with mode 0644.
             EXPECT_EQ(Owner(d, "/tmp/checksum.vexa"), 0u);
             EXPECT_EQ(d.mode("/tmp/checksum.vexa") & 07777, 0644u);
         }},
        {"VexaUpgrade.tar.gz a directory of another user's on the volume /tmp",
         [](sandbox::Device &d) {
             InstallFakeCksum(d);
             // The archive's target name is taken by another user's 0777 directory, into which a
             // move would put the archive.
             d.dir("/upd@te").file("/upd@te/hda1.tgz", "archive bytes").dir("/tmp/VexaUpgrade.tar.gz", 0777);
             OtherUsers(d, "/tmp/VexaUpgrade.tar.gz");
         },
         [] {
             UseVolume("/tmp");
             PATCH_VERSION_INFO info{};
             return Print(UPDTPlaceSystemArchive("/upd@te", "/tmp", &info, 0));
         },
         "26",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // The archive stays a regular file in the patch with its bytes, and nothing was put
             // into the planted directory.
             ASSERT_TRUE(S_ISREG(d.mode("/upd@te/hda1.tgz")));
             EXPECT_EQ(d.read("/upd@te/hda1.tgz"), "archive bytes");
             EXPECT_FALSE(d.exists("/tmp/VexaUpgrade.tar.gz/hda1.tgz"));
         }},
        // His at a product's name fails the step (the caller undoes the update): neither entered
        // nor taken for the product, and the payload stays whole in the patch.
        {"VexaUpgradePackages a directory of another user's on the volume /tmp",
         [](sandbox::Device &d) {
             d.dir("/upd@te/packages")
                 .file("/upd@te/packages/a.spk", "package")
                 .dir("/tmp/VexaUpgradePackages", 0777);
             // The directory is 0777 and the other user's, so the run must neither use nor enter
             // it.
             OtherUsers(d, "/tmp/VexaUpgradePackages");
         },
         [] { return Print(UPDTMovePayloads("/upd@te", "/tmp")); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &r) {
             // The directory stays the other user's and empty, and the package stays in the patch.
             EXPECT_EQ(Owner(d, "/tmp/VexaUpgradePackages"), kOther);
             EXPECT_THAT(d.names("/tmp/VexaUpgradePackages"), IsEmpty());
             EXPECT_EQ(d.read("/upd@te/packages/a.spk"), "package");
             EXPECT_THAT(r.log_messages(),
                         Contains(HasSubstr("refuse to move /upd@te/packages to "
                                            "/tmp/VexaUpgradePackages: uid 1000 put it there")));
         }},

        // A volume others may write without the sticky bit: the archive would be checksummed by a
        // name another user may have swapped, a payload moved under one.
        {"system archive on a volume others may write without the sticky bit",
         [](sandbox::Device &d) {
             InstallFakeCksum(d);
             // The volume is 0777 without the sticky bit, so any name on it could be swapped
             // between check and use.
             d.dir("/upd@te").file("/upd@te/hda1.tgz", "archive bytes").dir("/share", 0777);
         },
         [] {
             UseVolume("/share");
             PATCH_VERSION_INFO info{};
             return Print(UPDTPlaceSystemArchive("/upd@te", "/share", &info, 0));
         },
         "26",
         [](const sandbox::Device &d, const sandbox::Result &r) {
             EXPECT_EQ(d.read("/upd@te/hda1.tgz"), "archive bytes");
             // Nothing at all was made on the volume.
             EXPECT_THAT(d.names("/share"), IsEmpty());
             EXPECT_THAT(
                 r.log_messages(),
                 Contains(HasSubstr("refuse the volume /share: /share (others can write it, mode 0777)")));
         }},
        {"payload moved to a volume others may write without the sticky bit",
         [](sandbox::Device &d) {
             // The same volume mode as above; here the refusal still prints 0, and the payload
             // stays in the patch.
             d.dir("/upd@te/packages").file("/upd@te/packages/a.spk", "package").dir("/share", 0777);
         },
         [] { return Print(UPDTMovePayloads("/upd@te", "/share")); }, "0",
         [](const sandbox::Device &d, const sandbox::Result &r) {
             EXPECT_EQ(d.read("/upd@te/packages/a.spk"), "package");
             EXPECT_THAT(d.names("/share"), IsEmpty());
             EXPECT_THAT(r.log_messages(), Contains(HasSubstr("refuse to move /upd@te/packages to "
                                                              "/share/VexaUpgradePackages: /share (others "
                                                              "can write it, mode 0777)")));
         }},

        // The boot partition's backups on a volume that is "/tmp", and its mount point.
        {"vexab@ckup of another user's on the volume /tmp: backup",
         [](sandbox::Device &d) {
             // The backup directory is the other user's and 0777; the old kernel must not be
             // copied into it.
             d.dir("/tmp/bootmnt").file("/tmp/bootmnt/zImage", "old kernel").dir("/tmp/vexab@ckup", 0777);
             OtherUsers(d, "/tmp/vexab@ckup");
         },
         [] {
             UseVolume("/tmp");
             const PATCH_INFO row = BootRow();
             return Print(VEXABootBackupPatch(&row, 1));
         },
         "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             EXPECT_FALSE(d.exists("/tmp/vexab@ckup/zImage"));
         },
         "/tmp/vexab@ckup is not a directory of root's that only root may write (it is owned by uid 1000; "
         "others can write it, mode 0777)"},
        {"vexab@ckup of another user's on the volume /tmp: restore",
         [](sandbox::Device &d) {
             d.dir("/tmp/bootmnt").file("/tmp/bootmnt/zImage", "new kernel").dir("/tmp/vexab@ckup", 0777);
             // The planted kernel in the backup is what a restore would copy onto the partition.
             d.file("/tmp/vexab@ckup/zImage", "their kernel");
             OtherUsers(d, "/tmp/vexab@ckup/zImage");
             OtherUsers(d, "/tmp/vexab@ckup");
         },
         [] {
             UseVolume("/tmp");
             const PATCH_INFO row = BootRow();
             return Print(VEXABootRestorePatch(&row, 1));
         },
         "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // The partition keeps the new kernel, so the planted backup was not restored.
             EXPECT_EQ(d.read("/tmp/bootmnt/zImage"), "new kernel");
         },
         "Backup directory [/tmp/vexab@ckup] is not root's own that only root may write (it is owned by uid "
         "1000; others can write it, mode 0777)"},
        // Made by the run under any umask, the mount point is root's alone and is used.
        {"/tmp/bootmnt made under umask 0",
         [](sandbox::Device &d) { d.tool(sandbox::FakeTool("/bin/mount")); },
         [] {
             // umask is set inside the run, so only the process under test has it.
             umask(0);
             return Print(UpdtMountBootPartition());
         },
         "0",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // 0755 under umask 0 means the run sets the mode itself rather than taking it from
             // the umask.
             EXPECT_EQ(d.mode("/tmp/bootmnt") & 07777, 0755u);
             EXPECT_THAT(d.tool_calls("/bin/mount"), Not(IsEmpty()));
         }},
        {"/tmp/bootmnt that others may write",
         [](sandbox::Device &d) {
             d.dir("/tmp/bootmnt", 0777).tool(sandbox::FakeTool("/bin/mount"));
             // chmod sets 0777 explicitly, so the directory has that mode whatever dir left.
             ASSERT_EQ(::chmod(d.host_path("/tmp/bootmnt").c_str(), 0777), 0);
         },
         [] { return Print(UpdtMountBootPartition()); }, "-1",
         [](const sandbox::Device &d, const sandbox::Result &) {
             // Refused before any mount is called.
             EXPECT_THAT(d.tool_calls("/bin/mount"), IsEmpty());
         },
         "Mount point [/tmp/bootmnt] is not a directory owned by root that only root may write (others can "
         "write it, mode 0777)"},

        // The marker that lifts the disaster-recovery block counts only when only root may write it.
        {"skip marker its group may write",
         [](sandbox::Device &d) {
             // The disaster-recovery marker is present, and the skip marker is group-writable
             // 0664.
             d.file("/tmp/.systemdr.running", "").file("/tmp/.skip_dr_upgrade_check", "", 0664);
         },
         [] { return Print(UPDTCompatCheckSystemDr("/texts")); }, "62",
         [](const sandbox::Device &, const sandbox::Result &) {},
         "/tmp/.skip_dr_upgrade_check is not a file of root's that only root may write, with one name "
         "(others can write it, mode 0664): taken as absent"},
        {"skip marker with a second name",
         [](sandbox::Device &d) {
             d.file("/tmp/.systemdr.running", "").file("/tmp/.roots", "");
             // The skip marker is a second name of root's own file, and it too is taken as absent.
             SecondName(d, "/tmp/.roots", "/tmp/.skip_dr_upgrade_check");
         },
         [] { return Print(UPDTCompatCheckSystemDr("/texts")); }, "62",
         [](const sandbox::Device &, const sandbox::Result &) {},
         "/tmp/.skip_dr_upgrade_check is not a file of root's that only root may write, with one name (it "
         "has a second name, 2 links): taken as absent"},
    };
    // Each case gets a fresh device, so no plant or global setting carries into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        c.setup(dev);
        sandbox::Result r = dev.run(c.run);
        // Print returns 0, so any other exit means the run crashed or was killed; describe() says
        // how.
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.out);
        c.check(dev, r);
        // Only refusal cases name a line; for the others the check alone decides.
        if (c.why != nullptr) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.why)));
        }
    }
}

} // namespace
