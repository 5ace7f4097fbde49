// The range check of a range erase on a partition larger than 2 GiB, where start + length can
// wrap in 32 bits. No flash is that large here, so the information request is answered by a
// link-time stand-in for ioctl that passes every other call through.
#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

struct HugeFlash {
    bool active = false;
    uint32_t size = 0;
    std::vector<erase_info_user> erases;
} g_flash;

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (g_flash.active && request == MEMGETINFO) {
        mtd_info_user info{};
        info.type = 3;
        info.size = g_flash.size;
        info.erasesize = 0x10000;
        info.writesize = 1;
        memcpy(arg, &info, sizeof info);
        return 0;
    }
    if (g_flash.active && request == MEMERASE) {
        g_flash.erases.push_back(*static_cast<erase_info_user *>(arg));
        return 0;
    }
    using Real = int (*)(int, unsigned long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

class MtdRangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/mtd_range.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        g_flash = HugeFlash{true, 0xF0000000, {}};
    }
    void TearDown() override
    {
        g_flash = HugeFlash{};
        unlink(path_.c_str());
    }
    std::string path_;
};

TEST_F(MtdRangeTest, RangeWrappingPast4GiBIsOutside)
{
    struct Case {
        uint32_t start, length;
        int rc;
    } cases[] = {
        {0x80000000, 0x90000000, -1}, // wraps to 0x10000000 in 32 bits
        {0x10000, 0xFFFF0000, -1},
        {0x80000000, 0x70000000, 0}, // ends exactly at the end
        {0xEFFF0000, 0x10000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
        g_flash.erases.clear();
        EXPECT_EQ(VEXAMTDErasePartitionRange(path_.c_str(), c.start, c.length), c.rc);
        if (c.rc == 0) {
            ASSERT_EQ(g_flash.erases.size(), 1u);
            EXPECT_EQ(g_flash.erases[0].start, c.start);
            EXPECT_EQ(g_flash.erases[0].length, c.length);
        } else {
            EXPECT_TRUE(g_flash.erases.empty());
        }
    }
}

} // namespace
