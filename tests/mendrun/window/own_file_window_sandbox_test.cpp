// A name another user puts in /tmp while a writer of the run's own files has just found it free:
// the file written must still be the run's own. This executable stands in for open() at link time
// (no other executable sees the stand-in): once armed, the first open of the armed path that finds
// nothing at the name is preceded by another user's plant there, the moment a race in /tmp could
// win, deterministically. Armed to plant over, the next open of the path that makes nothing is
// preceded by his rename of his own over the name, as a /tmp without its sticky bit lets him.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../own_file_writers.h"
#include "ha.h"
#include "post_actions.h"
#include "sandbox.h"

namespace {

enum class Plant { kOtherUsersFile, kLink, kFifo, kDirectory, kSecondName };

constexpr uid_t kPlanter = 1000;
constexpr char kPlantedText[] = "R:0:      \ncan_continue=yes\nBINDING=\"7\"\n";
constexpr char kRootsFile[] = "/tmp/.roots";
constexpr char kLinkTarget[] = "/etc/target";

struct Arm {
    bool armed = false;
    Plant plant = Plant::kOtherUsersFile;
    char szPath[64] = {};
    // Instead: plant over whatever stands at the path just before its next open that makes nothing
    // (a writer's open of the file its claim has just made its own).
    bool over = false;
};
Arm g_arm;

using OpenFn = int (*)(const char *, int, ...);

OpenFn RealOpen()
{
    static OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    return fn;
}

// What another user can do at a free name in sticky /tmp.
void PlantNow(const char *szPath, Plant plant)
{
    int ret = 0;
    switch (plant) {
    case Plant::kOtherUsersFile: {
        const int fd = RealOpen()(szPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ret = fd < 0 || write(fd, kPlantedText, sizeof kPlantedText - 1) < 0 ? -1 : 0;
        if (fd >= 0) {
            close(fd);
        }
        break;
    }
    case Plant::kLink:
        ret = symlink(kLinkTarget, szPath);
        break;
    case Plant::kFifo:
        ret = mkfifo(szPath, 0666);
        break;
    case Plant::kDirectory:
        ret = mkdir(szPath, 0777);
        break;
    case Plant::kSecondName:
        ret = link(kRootsFile, szPath);
        break;
    }
    if (ret != 0 || (plant != Plant::kSecondName && lchown(szPath, kPlanter, kPlanter) != 0)) {
        std::perror("plant");
    }
}

void PlantIfFree(const char *path)
{
    struct stat st {};
    if (!g_arm.armed || std::strcmp(path, g_arm.szPath) != 0 || lstat(path, &st) == 0) {
        return;
    }
    g_arm.armed = false;
    PlantNow(path, g_arm.plant);
}

// What another user can do where he may rename names (no sticky bit): put his own over the name.
void PlantOverIfArmed(const char *path, int flags)
{
    if (!g_arm.over || (flags & (O_CREAT | O_TMPFILE)) != 0 || std::strcmp(path, g_arm.szPath) != 0) {
        return;
    }
    g_arm.over = false;
    const std::string aside = std::string(path) + ".planted";
    PlantNow(aside.c_str(), g_arm.plant);
    if (rename(aside.c_str(), path) != 0) {
        std::perror("plant over");
    }
}

int OpenWithPlant(const char *path, int flags, va_list ap)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        mode = static_cast<mode_t>(va_arg(ap, int));
    }
    PlantIfFree(path);
    PlantOverIfArmed(path, flags);
    return RealOpen()(path, flags, mode);
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = OpenWithPlant(path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = OpenWithPlant(path, flags, ap);
    va_end(ap);
    return fd;
}

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using ownfiles::Writer;

// The update's own files, and the library's binding status, written as its own in /tmp too.
std::vector<Writer> Writers()
{
    std::vector<Writer> writers(std::begin(ownfiles::kWriters), std::end(ownfiles::kWriters));
    writers.push_back({"binding progress", "/tmp/.ha.status", [] { return HASetBindingProgress(3); },
                       "BINDING=\"3\"\n", false});
    return writers;
}

struct PlantCase {
    const char *name;
    Plant plant;
};

const PlantCase kPlants[] = {
    {"another user's file", Plant::kOtherUsersFile},
    {"a link to root's file", Plant::kLink},
    {"a FIFO", Plant::kFifo},
    {"a directory", Plant::kDirectory},
    {"a second name of root's file", Plant::kSecondName},
};

TEST(OwnFileWindow, ANamePlantedAfterTheLookIsNeverTheOneWritten)
{
    SANDBOX_REQUIRE();
    for (const Writer &w : Writers()) {
        for (const PlantCase &p : kPlants) {
            SCOPED_TRACE(std::string(w.name) + ", " + p.name + " planted");
            sandbox::Device dev;
            dev.file(kLinkTarget, kPlantedText, 0644).file(kRootsFile, kPlantedText, 0644);
            const std::string path = w.path;
            const Plant plant = p.plant;
            const std::function<int()> write = w.write;
            sandbox::Result r = dev.run([&] {
                umask(022);
                g_arm.plant = plant;
                std::snprintf(g_arm.szPath, sizeof g_arm.szPath, "%s", path.c_str());
                g_arm.armed = true;
                const int ret = write();
                std::printf("%d %s", ret, g_arm.armed ? "not planted" : "planted");
                return 0;
            });
            ASSERT_TRUE(r.exited_with(0)) << r.describe();
            EXPECT_EQ(dev.read(kLinkTarget), kPlantedText) << "no link is followed";
            EXPECT_EQ(dev.read(kRootsFile), kPlantedText) << "the other name's file is not written";
            struct stat st {};
            ASSERT_EQ(lstat(dev.host_path(w.path).c_str(), &st), 0);
            if (p.plant == Plant::kDirectory) {
                // No file can take a directory's name: the line is lost, and the log says why.
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_THAT(r.out, HasSubstr(" planted"));
                EXPECT_EQ(dev.names(w.path).size(), 0u) << "nothing is made inside it";
                EXPECT_THAT(
                    r.log_messages(),
                    Contains(HasSubstr(path + " is not a file of root's or the running user's that only its "
                                              "owner may write, with one name (it is not a regular file)")));
                continue;
            }
            EXPECT_EQ(r.out, "0 planted");
            ASSERT_TRUE(S_ISREG(st.st_mode)) << "no read may wait on a FIFO";
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(dev.read(w.path), w.fresh) << "nothing of the planted name is kept";
        }
    }
}

// A /tmp without its sticky bit lets another user rename his own over the run's file between its
// claim and the writer's open: the writer refuses what it opened, and says so once for each kind of
// refusal it meets at the name (his file, then his FIFO, then his FIFO again: two lines).
TEST(OwnFileWindow, EachKindOfRefusalAtTheWritersOpenIsSaidOnce)
{
    SANDBOX_REQUIRE();
    for (const Writer &w : Writers()) {
        if (!w.inPlace) {
            continue;
        }
        SCOPED_TRACE(w.name);
        sandbox::Device dev;
        const std::string path = w.path;
        const std::function<int()> write = w.write;
        sandbox::Result r = dev.run([&] {
            umask(022);
            if (chmod("/tmp", 0777) != 0) {
                return 2;
            }
            std::snprintf(g_arm.szPath, sizeof g_arm.szPath, "%s", path.c_str());
            for (const Plant plant : {Plant::kOtherUsersFile, Plant::kFifo, Plant::kFifo}) {
                g_arm.plant = plant;
                g_arm.over = true;
                const int ret = write();
                std::printf("%d %s, ", ret, g_arm.over ? "not planted" : "planted");
            }
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "-1 planted, -1 planted, -1 planted, ");
        std::vector<std::string> refused;
        for (const std::string &line : r.log_messages()) {
            if (line.find("file_write_locked.cpp:") != std::string::npos) {
                refused.push_back(line);
            }
        }
        const std::string said = "refuse to write " + path +
                                 ": not a regular file of root's or the running user's that only its owner "
                                 "may write, with one name ";
        EXPECT_THAT(refused, ::testing::ElementsAre(HasSubstr(said + "(it is owned by uid 1000)"),
                                                    HasSubstr(said + "(it is not a regular file)")));
    }
}

// The system archive decompressed onto a volume others may write ("/tmp"): a name planted between
// the removal of what stood at the target and its create neither fails the decompression nor is
// written into.
TEST(OwnFileWindow, ANamePlantedAtTheDecompressedArchiveGivesWay)
{
    SANDBOX_REQUIRE();
    constexpr char kTarget[] = "/tmp/VexaUpgrade.tar";
    const std::string system = "the new system\n";
    for (const PlantCase &p : kPlants) {
        // No file can take a directory's name: the decompression fails there, as it always did.
        if (p.plant == Plant::kDirectory) {
            continue;
        }
        SCOPED_TRACE(std::string(p.name) + " planted");
        sandbox::Device dev;
        dev.file(kLinkTarget, kPlantedText, 0644).file(kRootsFile, kPlantedText, 0644);
        dev.dir("/upd@te").file("/upd@te/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), system));
        const Plant plant = p.plant;
        sandbox::Result r = dev.run([&] {
            umask(022);
            g_arm.plant = plant;
            std::snprintf(g_arm.szPath, sizeof g_arm.szPath, "%s", kTarget);
            g_arm.armed = true;
            std::printf("%d", UPDTArchiveDecompress("/upd@te", "/tmp", 1));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0");
        EXPECT_EQ(dev.read(kLinkTarget), kPlantedText) << "no link is followed";
        EXPECT_EQ(dev.read(kRootsFile), kPlantedText) << "the other name's file is not written";
        struct stat st {};
        ASSERT_EQ(lstat(dev.host_path(kTarget).c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(dev.read(kTarget), system);
    }
}

} // namespace
