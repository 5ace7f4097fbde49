// The platform library's paths in directories others can write, one row per case: the checksum
// reference "/tmp/cksum.tmp", the volume table "/run/vexastorage/volumetab", the run-time service
// layer "/run/vexaservice/service/%s.cfg" (read and written) and the boot mount point
// "/tmp/bootmnt". A planted file, link or directory is neither believed nor written into; root's
// own is used as ever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "platform.h"
#include "sandbox.h"

namespace {

// The non-root owner; the refusal message checked below names uid 1000, so the two must agree.
constexpr uid_t kOtherUser = 1000;

constexpr char kChecksumRefPath[] = "/tmp/cksum.tmp";
constexpr char kVolumeTabPath[] = "/run/vexastorage/volumetab";
// The runtime layer path for service "svc", the name the sandboxed calls use.
constexpr char kRuntimeCfg[] = "/run/vexaservice/service/svc.cfg";

// The two runtime sites share one path: one calls the reader and the other calls the writer.
enum class Site { kChecksumRef, kVolumeTab, kRuntimeRead, kRuntimeWrite };

// What stands at the path before the run.
enum class Planted { kRootsOwn, kOtherUsers, kLinkToRootsFile, kGroupWritable, kSecondName };

// The directory that holds the path (for /tmp: as the sandbox makes it, sticky and world-writable).
enum class Dir { kAsIs, kWorldWritable, kOtherUsers, kRootsOwn };

struct Case {
    const char *name;
    Site site;
    Dir dir;
    Planted planted;
    bool believed; // read, or for the writer: replaced
};

// In a directory that others can write, a path is refused when it is owned by another user,
// group-writable, a symbolic link or hard-linked. In root's own 0755 directory, even another
// user's file or a link is used. Checksum rows use /tmp as the sandbox makes it.
const Case kCases[] = {
    {"checksum_ref_roots_own", Site::kChecksumRef, Dir::kAsIs, Planted::kRootsOwn, true},
    {"checksum_ref_other_users", Site::kChecksumRef, Dir::kAsIs, Planted::kOtherUsers, false},
    {"checksum_ref_group_writable", Site::kChecksumRef, Dir::kAsIs, Planted::kGroupWritable, false},
    {"checksum_ref_second_name", Site::kChecksumRef, Dir::kAsIs, Planted::kSecondName, false},
    {"checksum_ref_link", Site::kChecksumRef, Dir::kAsIs, Planted::kLinkToRootsFile, false},

    {"volumetab_roots_own_in_world_writable_dir", Site::kVolumeTab, Dir::kWorldWritable, Planted::kRootsOwn,
     true},
    {"volumetab_other_users_in_world_writable_dir", Site::kVolumeTab, Dir::kWorldWritable,
     Planted::kOtherUsers, false},
    {"volumetab_link_in_world_writable_dir", Site::kVolumeTab, Dir::kWorldWritable, Planted::kLinkToRootsFile,
     false},
    {"volumetab_group_writable_in_another_users_dir", Site::kVolumeTab, Dir::kOtherUsers,
     Planted::kGroupWritable, false},
    {"volumetab_second_name_in_world_writable_dir", Site::kVolumeTab, Dir::kWorldWritable,
     Planted::kSecondName, false},
    {"volumetab_other_users_in_another_users_dir", Site::kVolumeTab, Dir::kOtherUsers, Planted::kOtherUsers,
     false},
    // Root's own directory is root's business: what stands there is read as ever.
    {"volumetab_other_users_in_roots_own_dir", Site::kVolumeTab, Dir::kRootsOwn, Planted::kOtherUsers, true},
    {"volumetab_link_in_roots_own_dir", Site::kVolumeTab, Dir::kRootsOwn, Planted::kLinkToRootsFile, true},

    {"runtime_cfg_read_roots_own_in_world_writable_dir", Site::kRuntimeRead, Dir::kWorldWritable,
     Planted::kRootsOwn, true},
    {"runtime_cfg_read_other_users_in_world_writable_dir", Site::kRuntimeRead, Dir::kWorldWritable,
     Planted::kOtherUsers, false},
    {"runtime_cfg_read_link_in_another_users_dir", Site::kRuntimeRead, Dir::kOtherUsers,
     Planted::kLinkToRootsFile, false},
    {"runtime_cfg_read_group_writable_in_world_writable_dir", Site::kRuntimeRead, Dir::kWorldWritable,
     Planted::kGroupWritable, false},
    {"runtime_cfg_read_second_name_in_world_writable_dir", Site::kRuntimeRead, Dir::kWorldWritable,
     Planted::kSecondName, false},
    {"runtime_cfg_read_other_users_in_roots_own_dir", Site::kRuntimeRead, Dir::kRootsOwn,
     Planted::kOtherUsers, true},

    {"runtime_cfg_write_over_roots_own_in_world_writable_dir", Site::kRuntimeWrite, Dir::kWorldWritable,
     Planted::kRootsOwn, true},
    {"runtime_cfg_write_over_other_users_in_world_writable_dir", Site::kRuntimeWrite, Dir::kWorldWritable,
     Planted::kOtherUsers, false},
    {"runtime_cfg_write_over_other_users_in_another_users_dir", Site::kRuntimeWrite, Dir::kOtherUsers,
     Planted::kOtherUsers, false},
    {"runtime_cfg_write_over_link_in_world_writable_dir", Site::kRuntimeWrite, Dir::kWorldWritable,
     Planted::kLinkToRootsFile, false},
    {"runtime_cfg_write_over_group_writable_in_world_writable_dir", Site::kRuntimeWrite, Dir::kWorldWritable,
     Planted::kGroupWritable, false},
    {"runtime_cfg_write_over_second_name_in_world_writable_dir", Site::kRuntimeWrite, Dir::kWorldWritable,
     Planted::kSecondName, false},
    {"runtime_cfg_write_over_other_users_in_roots_own_dir", Site::kRuntimeWrite, Dir::kRootsOwn,
     Planted::kOtherUsers, true},
};

// gtest prints a Case in failure messages by its name instead of its raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const char *PathOf(Site site)
{
    switch (site) {
    case Site::kChecksumRef:
        return kChecksumRefPath;
    case Site::kVolumeTab:
        return kVolumeTabPath;
    // Both runtime sites fall here.
    default:
        return kRuntimeCfg;
    }
}

// The content planted at the path, such as the code would believe it.
const char *ContentOf(Site site)
{
    // "123 45" matches the two arguments given to the checksum compare, so a believed file gives a
    // match. The volume row mounts /volume1, which the enumeration check expects when the file is
    // believed.
    switch (site) {
    case Site::kChecksumRef:
        return "123 45\n";
    case Site::kVolumeTab:
        return "/dev/md2 /volume1 normal none loc-internal cnr-internal\n";
    default:
        return R"({"planted":"yes"})";
    }
}

std::string DirOf(const std::string &path)
{
    // Everything before the last slash; every path used here has one.
    return path.substr(0, path.rfind('/'));
}

void Own(sandbox::Device &dev, const std::string &path, mode_t mode, uid_t owner)
{
    // An ASSERT inside a void helper returns only from the helper: the failure is recorded but the
    // test goes on. The owner is used as both uid and gid.
    ASSERT_EQ(chmod(dev.host_path(path).c_str(), mode), 0) << path;
    ASSERT_EQ(chown(dev.host_path(path).c_str(), owner, owner), 0) << path;
}

struct stat Status(sandbox::Device &dev, const std::string &path)
{
    struct stat st {};
    // lstat describes a symbolic link itself and not its target; on failure the zeroed struct is
    // returned.
    lstat(dev.host_path(path).c_str(), &st);
    return st;
}

class SharedDirSite : public ::testing::TestWithParam<Case> {};

TEST_P(SharedDirSite, NothingPlantedIsBelievedOrWrittenInto)
{
    SANDBOX_REQUIRE();
    const Case &c = GetParam();
    const std::string path = PathOf(c.site);
    const std::string dir = DirOf(path);
    const std::string content = ContentOf(c.site);
    sandbox::Device dev;
    // kAsIs keeps the directory as the sandbox builds it. Otherwise the directory is made 0777 for
    // root, 0755 for uid 1000, or 0755 for root.
    if (c.dir != Dir::kAsIs) {
        dev.dir(dir);
        Own(dev, dir, c.dir == Dir::kWorldWritable ? 0777 : 0755, c.dir == Dir::kOtherUsers ? kOtherUser : 0);
    }
    switch (c.planted) {
    case Planted::kRootsOwn:
        dev.file(path, content, 0644);
        break;
    case Planted::kOtherUsers:
        dev.file(path, content, 0644);
        Own(dev, path, 0644, kOtherUser);
        break;
    case Planted::kLinkToRootsFile:
        // The content lives in /etc/roots-file, and the path is only a symbolic link to it.
        dev.file("/etc/roots-file", content, 0644).symlink(path, "/etc/roots-file");
        break;
    case Planted::kGroupWritable:
        dev.file(path, content, 0664);
        // Own sets mode 0664 and root ownership again explicitly, so the group-write bit is
        // certain to be there.
        Own(dev, path, 0664, 0);
        break;
    case Planted::kSecondName:
        dev.file(dir + "/roots-file", content, 0644);
        // A hard link gives the same inode a second name, so its link count is 2.
        ASSERT_EQ(link(dev.host_path(dir + "/roots-file").c_str(), dev.host_path(path).c_str()), 0);
        break;
    }
    // Taken before the run so that inode, owner, mode and link count can be compared afterwards.
    const struct stat before = Status(dev, path);

    // The lambda runs inside the sandbox, and what it prints becomes r.out.
    sandbox::Result r = dev.run([&] {
        switch (c.site) {
        case Site::kChecksumRef:
            // The compare result is printed as four hex digits: the expectations are 0x0000 for a
            // believed file and 0x0900 otherwise.
            std::printf("0x%04X", VEXAPatchChecksumCompare("123", "45"));
            break;
        case Site::kVolumeTab: {
            VOLUME_TABLE_ROW *pRows = nullptr;
            // The callback returns 0 for every row; the return value and the first row's mount
            // point, or "none", are printed.
            const int32_t ret =
                VolumeTableEnum(&pRows, {[](const VOLUME_TABLE_ROW *, void *) { return 0; }, nullptr});
            std::printf("%d %s", ret, pRows != nullptr ? pRows->szMountPoint : "none");
            VolumeTableRowListFree(pRows);
            break;
        }
        case Site::kRuntimeRead: {
            // Only the runtime layer is read; a refused file is expected to print "{}", so the
            // reader gives an empty object rather than NULL there.
            json_object *pObj = ServiceCfgLayerObjectGet("svc", SERVICE_CFG_LAYER_RUNTIME);
            std::printf("%s", pObj != nullptr ? json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PLAIN)
                                              : "NULL");
            json_object_put(pObj);
            break;
        }
        case Site::kRuntimeWrite: {
            json_object *pObj = json_tokener_parse(R"({"written":"yes"})");
            // Prints the writer's return value: 0 when it replaced the file, -1 when it refused.
            std::printf("%d", ServiceCfgRootObjectSet("svc", pObj, SERVICE_CFG_LAYER_RUNTIME));
            json_object_put(pObj);
            break;
        }
        }
        return 0;
    });
    // The sandboxed code must exit with 0; describe() explains any other outcome.
    ASSERT_TRUE(r.exited_with(0)) << r.describe();

    // For a link the planted content sits in the link target, so that is the file whose content is
    // checked.
    const std::string planted = c.planted == Planted::kLinkToRootsFile ? "/etc/roots-file" : path;
    switch (c.site) {
    case Site::kChecksumRef:
        EXPECT_EQ(r.out, c.believed ? "0x0000" : "0x0900");
        break;
    case Site::kVolumeTab:
        // A refused table reads the same as no table: return 0 and no rows.
        EXPECT_EQ(r.out, c.believed ? "0 /volume1" : "0 none") << "a table not believed is as no table";
        break;
    case Site::kRuntimeRead:
        EXPECT_EQ(r.out, c.believed ? R"({"planted":"yes"})" : "{}");
        break;
    case Site::kRuntimeWrite:
        EXPECT_EQ(r.out, c.believed ? "0" : "-1");
        if (c.believed) {
            EXPECT_NE(dev.read(path).find("written"), std::string::npos);
            // A believed write has replaced the file, so the unchanged-file checks below do not
            // apply.
            return;
        }
        break;
    }
    // The why strings must match the library's log text exactly, and the path must be followed by
    // a space.
    if (!c.believed) {
        // One line names the path and why it is refused.
        const char *why = c.planted == Planted::kOtherUsers        ? "(it is owned by uid 1000)"
                          : c.planted == Planted::kLinkToRootsFile ? "(it is a symbolic link)"
                          : c.planted == Planted::kGroupWritable   ? "(others can write it, mode 0664)"
                                                                   : "(it has a second name, 2 links)";
        // Contains(AllOf(...)) needs a single message that carries both the path and the reason.
        EXPECT_THAT(r.log_messages(), ::testing::Contains(::testing::AllOf(::testing::HasSubstr(path + " "),
                                                                           ::testing::HasSubstr(why))));
    }
    // Nothing was written into or put in place of what was there.
    EXPECT_EQ(dev.read(planted), content);
    const struct stat after = Status(dev, path);
    // The same inode shows that nothing was renamed into place, and the same link count shows that
    // the hard link survives.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
}

// Instances are named after their case names.
INSTANTIATE_TEST_SUITE_P(Sites, SharedDirSite, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- The boot mount point ----

enum class MountPoint { kRootsOwn, kWorldWritable, kGroupWritable, kOtherUsers, kLinkToRootsDir, kFile };

struct MountPointCase {
    const char *name;
    MountPoint planted;
    // The expected result of the check: 1 for usable, 0 otherwise.
    int used;
};

// Only root's own directory with mode 0755 is usable; a world- or group-writable one, another
// user's, a symbolic link to a root directory and a regular file are all refused.
const MountPointCase kMountPointCases[] = {
    {"roots_own_directory", MountPoint::kRootsOwn, 1},
    {"world_writable_roots_directory", MountPoint::kWorldWritable, 0},
    {"group_writable_roots_directory", MountPoint::kGroupWritable, 0},
    {"another_users_directory", MountPoint::kOtherUsers, 0},
    {"link_to_roots_own_directory", MountPoint::kLinkToRootsDir, 0},
    {"roots_file", MountPoint::kFile, 0},
};

void PrintTo(const MountPointCase &c, std::ostream *os)
{
    *os << c.name;
}

class SharedBootMountPoint : public ::testing::TestWithParam<MountPointCase> {};

TEST_P(SharedBootMountPoint, OnlyRootsOwnDirectoryThatOnlyRootWrites)
{
    SANDBOX_REQUIRE();
    const MountPointCase &c = GetParam();
    sandbox::Device dev;
    switch (c.planted) {
    case MountPoint::kRootsOwn:
        dev.dir(VEXA_BOOT_MOUNT_POINT, 0755);
        break;
    case MountPoint::kWorldWritable:
        dev.dir(VEXA_BOOT_MOUNT_POINT);
        Own(dev, VEXA_BOOT_MOUNT_POINT, 0777, 0);
        break;
    case MountPoint::kGroupWritable:
        dev.dir(VEXA_BOOT_MOUNT_POINT);
        Own(dev, VEXA_BOOT_MOUNT_POINT, 0775, 0);
        break;
    case MountPoint::kOtherUsers:
        dev.dir(VEXA_BOOT_MOUNT_POINT);
        Own(dev, VEXA_BOOT_MOUNT_POINT, 0755, kOtherUser);
        break;
    case MountPoint::kLinkToRootsDir:
        // The link points to a proper root directory, and it is still refused because the path
        // itself is a link.
        dev.dir("/etc/bootdir", 0755).symlink(VEXA_BOOT_MOUNT_POINT, "/etc/bootdir");
        break;
    case MountPoint::kFile:
        dev.file(VEXA_BOOT_MOUNT_POINT, "", 0644);
        break;
    }
    sandbox::Result r = dev.run([] {
        // The check's result is printed so it can be compared as text with the case's used value.
        std::printf("%d", VEXABootMountPointIsRootDir(VEXA_BOOT_MOUNT_POINT));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, std::to_string(c.used));
}

INSTANTIATE_TEST_SUITE_P(MountPoints, SharedBootMountPoint, ::testing::ValuesIn(kMountPointCases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
