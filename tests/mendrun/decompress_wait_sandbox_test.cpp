// How soon the post-actions notice that the decompression child has ended, in the device-root
// sandbox. On a kernel without pidfd_open (before 5.3, as on older devices) the run cannot wait on
// the child's descriptor; it must still go on within moments of the end, not at the next second.
// pidfd_open is refused by link-time interposition of syscall() in this test executable, only in
// the sandboxed child of the test that asks for it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "post_actions.h"
#include "sandbox.h"

namespace {
bool gfRefusePidfd = false;
} // namespace

extern "C" long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long args[6];
    for (long &a : args) {
        a = va_arg(ap, long);
    }
    va_end(ap);
    if (gfRefusePidfd && number == SYS_pidfd_open) {
        errno = ENOSYS;
        return -1;
    }
    static const auto real = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

namespace {

// Decompresses a small archive with or without the child's descriptor; the milliseconds it took
// on standard output.
sandbox::Result Decompress(sandbox::Device &dev, bool fRefusePidfd)
{
    return dev.run([fRefusePidfd] {
        gfRefusePidfd = fRefusePidfd;
        timespec t0{}, t1{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const int32_t ret = UPDTArchiveDecompress("/upd@te", "/volume1", 16);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        std::printf("%lld", static_cast<long long>((t1.tv_sec - t0.tv_sec) * 1000 +
                                                   (t1.tv_nsec - t0.tv_nsec) / 1000000));
        return ret == 0 ? 0 : 1;
    });
}

TEST(DecompressWait, TheEndIsNoticedAtOnceWithOrWithoutTheChildsDescriptor)
{
    SANDBOX_REQUIRE();
    const std::string system(16 << 10, 's');
    for (bool fRefusePidfd : {false, true}) {
        sandbox::Device dev;
        dev.volume("/volume1", 1 << 20).file("/upd@te/hda1.tgz", sandbox::xz_of(dev.scratch_dir(), system));
        sandbox::Result r = Decompress(dev, fRefusePidfd);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(dev.read("/volume1/VexaUpgrade.tar"), system);
        // xz needs a few milliseconds here; a wait of a whole second would show.
        EXPECT_LT(std::stoll(r.out), 900) << (fRefusePidfd ? "without" : "with") << " pidfd_open";
    }
}

} // namespace
