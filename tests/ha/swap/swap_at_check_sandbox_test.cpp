// A file in /tmp that is root's own when the library looks at it and another user's by the time it
// would be read by name: the library must read what it looked at. This executable stands in for
// lstat() and fstat() at link time (no other executable sees the stand-ins): once armed, the first
// look at the armed file's inode is answered truthfully and then another user's file is renamed
// over its name, as a race in /tmp could do, deterministically.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ha.h"
#include "sandbox.h"

namespace {

struct Swap {
    bool armed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    char szTarget[64] = {};
    char szPlanted[64] = {};
};
Swap g_swap;

using StatFn = int (*)(const char *, struct stat *);
using FstatFn = int (*)(int, struct stat *);

StatFn RealLstat()
{
    static StatFn fn = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "lstat"));
    return fn;
}

void SwapAfterLookAt(const struct stat *st)
{
    if (!g_swap.armed || st->st_dev != g_swap.dev || st->st_ino != g_swap.ino) {
        return;
    }
    g_swap.armed = false;
    if (rename(g_swap.szPlanted, g_swap.szTarget) != 0) {
        std::perror("swap");
    }
}

// Inside a run: the next look at the file now at szTarget puts szPlanted in its place.
void ArmSwap(const char *szTarget, const char *szPlanted)
{
    struct stat st {};
    if (RealLstat()(szTarget, &st) != 0) {
        std::perror(szTarget);
        return;
    }
    g_swap.dev = st.st_dev;
    g_swap.ino = st.st_ino;
    std::snprintf(g_swap.szTarget, sizeof g_swap.szTarget, "%s", szTarget);
    std::snprintf(g_swap.szPlanted, sizeof g_swap.szPlanted, "%s", szPlanted);
    g_swap.armed = true;
}

} // namespace

extern "C" int lstat(const char *path, struct stat *st)
{
    const int ret = RealLstat()(path, st);
    if (ret == 0) {
        SwapAfterLookAt(st);
    }
    return ret;
}

extern "C" int fstat(int fd, struct stat *st)
{
    static FstatFn real = reinterpret_cast<FstatFn>(dlsym(RTLD_NEXT, "fstat"));
    const int ret = real(fd, st);
    if (ret == 0) {
        SwapAfterLookAt(st);
    }
    return ret;
}

namespace {

constexpr char kPlanted[] = "/tmp/planted";

void PrintBindingProgress()
{
    int32_t progress = -5;
    const int ret = HAGetBindingProgress(&progress);
    std::printf("%d %d", ret, progress);
}

void PrintCachedHost1()
{
    char value[64] = {};
    const int ret = HAConfGet(HA_CONF_HOST1, 0, value, sizeof value);
    std::printf("%d:%s", ret, value);
}

TEST(HaSwapAtCheckSandbox, WhatIsReadIsWhatWasLookedAt)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *path;     // root's own file at the look
        const char *own;      // what it holds
        mode_t mode;          // its mode
        const char *planted;  // what another user's file renamed over it holds
        void (*action)();     // prints what the library answered
        const char *expected; // the answer from root's file
    } const cases[] = {
        {"binding progress", "/tmp/.ha.status", "BINDING=\"3\"\n", 0644, "BINDING=\"5\"\n",
         PrintBindingProgress, "0 3"},
        {"configuration cache", "/tmp/.ha.conf", "host1=cached\n", 0600, "host1=forged\n", PrintCachedHost1,
         "0:cached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.dir("/run/vexasdk/lock")
            .file(HA_CONF_PATH, "host0=\"nodeA\"\nhost1=\"nodeB\"\n")
            .file(c.path, c.own, c.mode)
            .file(kPlanted, c.planted);
        ASSERT_EQ(chown(dev.host_path(kPlanted).c_str(), 1000, 1000), 0);
        const std::string path = c.path;
        void (*const action)() = c.action;
        sandbox::Result r = dev.run([&] {
            ArmSwap(path.c_str(), kPlanted);
            action();
            // The swap took place: the look the library made was the one that triggered it.
            struct stat st {};
            std::printf("|%s", !g_swap.armed && RealLstat()(path.c_str(), &st) == 0 && st.st_uid == 1000
                                   ? "swapped"
                                   : "not swapped");
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, std::string(c.expected) + "|swapped");
    }
}

} // namespace
