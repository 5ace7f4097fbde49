// The key=value rewrites where others can write the directory (the sticky /tmp, a group-writable
// directory, another user's): a symbolic link there is someone else's and is not followed, and a file
// another user made, one others may write or one with a second name is not rewritten. In root's own
// directories both are rewritten as ever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core.h"
#include "sandbox.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// A file only root may read, which a planted link would copy into the rewritten file.
constexpr char kSecret[] = "/etc.defaults/secret.conf";
constexpr char kSecretText[] = "secret=1\n";

enum class Writer { kSetKeyValue, kSetKeys };

// Runs the writer inside the device and prints its result and, on failure, the recorded code.
int Rewrite(Writer writer, const char *path)
{
    int32_t result = -1;
    if (writer == Writer::kSetKeyValue) {
        result = VLIBCFileSetKeyValue(path, "k", "v", nullptr);
    } else {
        VLIBSzHash *set = VLIBCSzHashAlloc(512);
        if (set == nullptr || VLIBCSzHashSetValue(&set, "k", "v") < 0) {
            return 2;
        }
        result = VLIBCFileSetKeys(path, set, nullptr, nullptr);
        VLIBCSzHashFree(set);
    }
    if (result < 0) {
        std::printf("%d 0x%04X", result, VLIBCErrGet());
    } else {
        std::printf("%d", result);
    }
    return 0;
}

// What stands at the rewritten path before the run.
enum class Planted {
    kLink,              // a symbolic link to `target`
    kOtherUsersFile,    // a file of another user's
    kGroupWritableFile, // root's file that its group may write
    kSecondName,        // a second name (hard link) of root's file "<dir>/roots-file"
    kRootsFile,         // root's own file, 0644, one name
};

struct LinkCase {
    const char *name;
    const char *dir; // made with the mode and owner below, unless it is /tmp or /etc
    mode_t dirMode;
    uid_t dirOwner;
    const char *file; // the name in `dir`
    Planted planted;
    const char *target; // of a link
    bool rewritten;
};

constexpr char kOld[] = "old=1\n";

const LinkCase kLinkCases[] = {
    {"update_message_in_sticky_tmp", "/tmp", 0, 0, "update.message", Planted::kLink, kSecret, false},
    {"report_in_sticky_tmp", "/tmp", 0, 0, "customized_reason", Planted::kLink, kSecret, false},
    // A dangling link would otherwise be replaced by a new file; it is someone's link all the same.
    {"dangling_link_in_sticky_tmp", "/tmp", 0, 0, ".ha.conf", Planted::kLink, "/tmp/elsewhere", false},
    {"group_writable_directory", "/var/spool/upd", 0775, 0, "conf", Planted::kLink, kSecret, false},
    {"another_users_directory", "/var/lib/pkg", 0755, 1000, "conf", Planted::kLink, kSecret, false},
    {"roots_own_directory", "/etc", 0, 0, "vexainfo.conf", Planted::kLink, kSecret, true},
    // A file another user made is not rewritten: the new file would get his owner and mode, or he
    // would read root's lines in it.
    {"other_users_update_message_in_sticky_tmp", "/tmp", 0, 0, "update.message", Planted::kOtherUsersFile,
     nullptr, false},
    {"other_users_ha_status_in_sticky_tmp", "/tmp", 0, 0, ".ha.status", Planted::kOtherUsersFile, nullptr,
     false},
    {"other_users_ha_conf_in_sticky_tmp", "/tmp", 0, 0, ".ha.conf", Planted::kOtherUsersFile, nullptr, false},
    {"group_writable_report_in_sticky_tmp", "/tmp", 0, 0, "customized_reason", Planted::kGroupWritableFile,
     nullptr, false},
    {"second_name_in_sticky_tmp", "/tmp", 0, 0, "update.message", Planted::kSecondName, nullptr, false},
    {"other_users_file_in_group_writable_directory", "/var/spool/upd", 0775, 0, "conf",
     Planted::kOtherUsersFile, nullptr, false},
    {"other_users_file_in_another_users_directory", "/var/lib/pkg", 0755, 1000, "conf",
     Planted::kOtherUsersFile, nullptr, false},
    {"roots_own_file_in_sticky_tmp", "/tmp", 0, 0, "update.message", Planted::kRootsFile, nullptr, true},
    // Root's own directories are root's business: what stands there is rewritten as ever.
    {"other_users_file_in_roots_own_directory", "/etc", 0, 0, "vexainfo.conf", Planted::kOtherUsersFile,
     nullptr, true},
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

struct stat Status(sandbox::Device &dev, const std::string &path)
{
    struct stat st {};
    lstat(dev.host_path(path).c_str(), &st);
    return st;
}

class RewriteThroughLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RewriteThroughLink, OnlyWhatThisUserMayBelieveIsRewrittenWhereOthersWrite)
{
    SANDBOX_REQUIRE();
    const LinkCase &c = GetParam();
    const std::string path = std::string(c.dir) + "/" + c.file;
    const std::string rootsFile = std::string(c.dir) + "/roots-file";
    for (Writer writer : {Writer::kSetKeyValue, Writer::kSetKeys}) {
        SCOPED_TRACE(writer == Writer::kSetKeyValue ? "VLIBCFileSetKeyValue" : "VLIBCFileSetKeys");
        sandbox::Device dev;
        dev.file(kSecret, kSecretText, 0600);
        if (c.dirMode != 0) {
            dev.dir(c.dir, c.dirMode);
            ASSERT_EQ(chmod(dev.host_path(c.dir).c_str(), c.dirMode), 0);
            ASSERT_EQ(chown(dev.host_path(c.dir).c_str(), c.dirOwner, c.dirOwner), 0);
        }
        switch (c.planted) {
        case Planted::kLink:
            dev.symlink(path, c.target);
            break;
        case Planted::kOtherUsersFile:
            dev.file(path, kOld, 0644);
            ASSERT_EQ(chown(dev.host_path(path).c_str(), 1000, 1000), 0);
            break;
        case Planted::kGroupWritableFile:
            dev.file(path, kOld, 0664);
            ASSERT_EQ(chmod(dev.host_path(path).c_str(), 0664), 0);
            break;
        case Planted::kSecondName:
            dev.file(rootsFile, kOld, 0644);
            ASSERT_EQ(link(dev.host_path(rootsFile).c_str(), dev.host_path(path).c_str()), 0);
            break;
        case Planted::kRootsFile:
            dev.file(path, kOld, 0644);
            break;
        }
        const std::vector<std::string> before = dev.names(c.dir);
        const struct stat old = Status(dev, path);

        sandbox::Result r = dev.run([&] { return Rewrite(writer, path.c_str()); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();

        EXPECT_EQ(dev.read(kSecret), kSecretText);
        if (c.rewritten) {
            EXPECT_EQ(r.out, "1");
            EXPECT_TRUE(S_ISREG(dev.mode(path)));
            const std::string was = c.planted == Planted::kLink ? kSecretText : kOld;
            EXPECT_EQ(dev.read(path), was + "k=v\n");
            if (c.planted != Planted::kLink) {
                EXPECT_EQ(Status(dev, path).st_uid, old.st_uid) << "the owner is kept";
            }
            continue;
        }
        EXPECT_EQ(r.out, "-1 0x0900");
        EXPECT_FALSE(dev.exists("/tmp/elsewhere")) << "nothing is made through the link";
        EXPECT_EQ(dev.names(c.dir), before) << "no file is written";
        const struct stat now = Status(dev, path);
        EXPECT_EQ(now.st_ino, old.st_ino) << "the name still holds what was planted";
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_nlink, old.st_nlink);
        const char *source =
            writer == Writer::kSetKeyValue ? "file_set_key_value.cpp:" : "file_set_keys.cpp:";
        if (c.planted == Planted::kLink) {
            EXPECT_TRUE(S_ISLNK(dev.mode(path))) << "the link is left as it is";
        } else {
            EXPECT_EQ(dev.read(path), kOld) << "nothing is written into it";
        }
        // The line names the path and why: a link, whose the file is, who may write it, a second name.
        const char *why = c.planted == Planted::kLink             ? "is a symbolic link"
                          : c.planted == Planted::kOtherUsersFile ? "(it is owned by uid 1000): not rewritten"
                          : c.planted == Planted::kGroupWritableFile
                              ? "(others can write it, mode 0664): not rewritten"
                              : "(it has a second name, 2 links): not rewritten";
        EXPECT_THAT(r.log,
                    Contains(AllOf(Field(&sandbox::LogLine::severity, LOG_ERR),
                                   Field(&sandbox::LogLine::message,
                                         AllOf(HasSubstr(source), HasSubstr(path + " "), HasSubstr(why))))));
    }
}

INSTANTIATE_TEST_SUITE_P(Dirs, RewriteThroughLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
