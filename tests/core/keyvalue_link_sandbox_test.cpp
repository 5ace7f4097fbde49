// The key=value rewrites at a path that is a symbolic link: in a directory others can write (the
// sticky /tmp) the link is someone else's and is not followed; in root's own directories it is.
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

std::vector<std::string> Names(sandbox::Device &dev, const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dev.host_path(dir))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct LinkCase {
    const char *name;
    const char *dir; // made with the mode and owner below, unless it is /tmp or /etc
    mode_t dirMode;
    uid_t dirOwner;
    const char *file; // the name in `dir`, a link to `target`
    const char *target;
    bool followed;
};

const LinkCase kLinkCases[] = {
    {"update_message_in_sticky_tmp", "/tmp", 0, 0, "update.message", kSecret, false},
    {"report_in_sticky_tmp", "/tmp", 0, 0, "customized_reason", kSecret, false},
    // A dangling link would otherwise be replaced by a new file; it is someone's link all the same.
    {"dangling_link_in_sticky_tmp", "/tmp", 0, 0, ".ha.conf", "/tmp/elsewhere", false},
    {"group_writable_directory", "/var/spool/upd", 0775, 0, "conf", kSecret, false},
    {"another_users_directory", "/var/lib/pkg", 0755, 1000, "conf", kSecret, false},
    {"roots_own_directory", "/etc", 0, 0, "vexainfo.conf", kSecret, true},
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class RewriteThroughLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RewriteThroughLink, FollowedOnlyInRootsOwnDirectory)
{
    SANDBOX_REQUIRE();
    const LinkCase &c = GetParam();
    const std::string path = std::string(c.dir) + "/" + c.file;
    for (Writer writer : {Writer::kSetKeyValue, Writer::kSetKeys}) {
        SCOPED_TRACE(writer == Writer::kSetKeyValue ? "VLIBCFileSetKeyValue" : "VLIBCFileSetKeys");
        sandbox::Device dev;
        dev.file(kSecret, kSecretText, 0600);
        if (c.dirMode != 0) {
            dev.dir(c.dir, c.dirMode);
            ASSERT_EQ(chmod(dev.host_path(c.dir).c_str(), c.dirMode), 0);
            ASSERT_EQ(chown(dev.host_path(c.dir).c_str(), c.dirOwner, c.dirOwner), 0);
        }
        dev.symlink(path, c.target);
        const std::vector<std::string> before = Names(dev, c.dir);

        sandbox::Result r = dev.run([&] { return Rewrite(writer, path.c_str()); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();

        EXPECT_EQ(dev.read(kSecret), kSecretText);
        if (c.followed) {
            EXPECT_EQ(r.out, "1");
            EXPECT_TRUE(S_ISREG(dev.mode(path)));
            EXPECT_EQ(dev.read(path), std::string(kSecretText) + "k=v\n");
            continue;
        }
        EXPECT_EQ(r.out, "-1 0x0900");
        EXPECT_TRUE(S_ISLNK(dev.mode(path))) << "the link is left as it is";
        EXPECT_FALSE(dev.exists("/tmp/elsewhere")) << "nothing is made through the link";
        EXPECT_EQ(Names(dev, c.dir), before) << "no file is written";
        const char *source =
            writer == Writer::kSetKeyValue ? "file_set_key_value.cpp:" : "file_set_keys.cpp:";
        EXPECT_THAT(r.log,
                    Contains(AllOf(Field(&sandbox::LogLine::severity, LOG_ERR),
                                   Field(&sandbox::LogLine::message, AllOf(HasSubstr(source), HasSubstr(path),
                                                                           HasSubstr("symbolic link"))))));
    }
}

INSTANTIATE_TEST_SUITE_P(Dirs, RewriteThroughLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
