// The cluster cache's exclusive create in /tmp, met by another user's name at exactly that moment.
// This executable stands in for open() at link time (no other executable sees the stand-in): once
// armed, the next exclusive create of the armed path either finds another user's file put there
// just before it (and, as a race in /tmp could do, removed again just after), or fails for room as
// on a /tmp whose inodes are used up.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ha.h"
#include "no_room.h"
#include "sandbox.h"

namespace {

enum class AtCreate { kNothing, kPlantedAndRemoved, kPlantedAndKept, kNoRoom };

struct Arm {
    AtCreate what = AtCreate::kNothing;
    char szPath[64] = {};
    bool hit = false; // the armed create took place
};
Arm g_arm;

constexpr uid_t kPlanter = 1000;
constexpr char kPlantedText[] = "host1=planted\n";

using OpenFn = int (*)(const char *, int, ...);

OpenFn RealOpen()
{
    static OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    return fn;
}

// Another user's file at szPath, as they would make it.
void Plant(const char *szPath)
{
    const int fd = RealOpen()(szPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, kPlantedText, sizeof kPlantedText - 1) < 0 ||
        fchown(fd, kPlanter, kPlanter) != 0) {
        std::perror("plant");
    }
    if (fd >= 0) {
        close(fd);
    }
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const bool hit = g_arm.what != AtCreate::kNothing && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
                     std::string(path) == g_arm.szPath;
    if (!hit) {
        return RealOpen()(path, flags, mode);
    }
    const AtCreate what = g_arm.what;
    g_arm.what = AtCreate::kNothing;
    g_arm.hit = true;
    if (what == AtCreate::kNoRoom) {
        errno = ENOSPC;
        return -1;
    }
    Plant(path);
    const int fd = RealOpen()(path, flags, mode);
    const int err = errno;
    if (what == AtCreate::kPlantedAndRemoved) {
        unlink(path);
    }
    errno = err;
    return fd;
}

namespace {

constexpr char kConf[] = "/usr/vexa/etc/packages/Twinhold/ha.conf";
constexpr char kCache[] = "/tmp/.ha.conf";

// The answer of the write, and what it left: the cache (or "none"), then what a read answers.
void SetHost1(AtCreate what, bool fillTmp)
{
    if (fillTmp && !sandbox::use_up_room("/tmp/filler")) {
        std::printf("/tmp not filled");
        return;
    }
    g_arm.what = what;
    std::snprintf(g_arm.szPath, sizeof g_arm.szPath, "%s", kCache);
    const int32_t ret = HAConfSet(HA_CONF_HOST1, 0, "node-new");
    struct stat st {};
    std::string cache = "none";
    if (lstat(kCache, &st) == 0) {
        cache = st.st_uid == kPlanter ? "planted" : "own";
    }
    if (fillTmp) {
        unlink("/tmp/filler");
    }
    char value[64] = {};
    const int32_t got = HAConfGet(HA_CONF_HOST1, 0, value, sizeof value);
    std::printf("%d|%s|%s|%d:%s", ret, g_arm.hit ? "create met" : "-", cache.c_str(), got, value);
}

TEST(HaConfCacheCreateSandbox, ANamePlantedAtTheCreateAnswersByTheConfiguration)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        AtCreate what;
        bool fillTmp;       // no room left on /tmp for the cache's line
        const char *answer; // HAConfSet's answer, whether the armed create was met, the cache, then
                            // what a read answers
    } const cases[] = {
        // The create lost to the plant: no cache of ours, and none believed, so the configuration
        // file, which holds the new value, answers.
        {"planted before the create, removed after it", AtCreate::kPlantedAndRemoved, false,
         "0|create met|none|0:node-new"},
        {"planted before the create and left", AtCreate::kPlantedAndKept, false,
         "0|create met|planted|0:node-new"},
        // A cache that cannot be made or written for room is the write's failure, as ever; the
        // configuration file holds the value all the same.
        {"no inode left for the create", AtCreate::kNoRoom, false, "-1|create met|none|0:node-new"},
        {"no room left for the line", AtCreate::kNothing, true, "-1|-|none|0:node-new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::DeviceOptions options;
        options.tmp_bytes = 1 << 20;
        sandbox::Device dev(options);
        dev.dir("/run/vexasdk/lock")
            .file(kConf, "host0=\"node-a\"\nhost1=\"node-b\"\n", 0600)
            .file("/etc.defaults/vexainfo.conf", "support_ha=\"no\"\n");
        const AtCreate what = c.what;
        const bool fillTmp = c.fillTmp;
        sandbox::Result r = dev.run([what, fillTmp] {
            SetHost1(what, fillTmp);
            std::fflush(stdout);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.answer);
        EXPECT_EQ(dev.read(kConf), "host0=\"node-a\"\nhost1=\"node-new\"\n");
    }
}

} // namespace
