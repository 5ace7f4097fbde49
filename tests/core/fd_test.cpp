/*
 * Tests VLIBFd, a holder of one file descriptor: it closes what it holds when destroyed or reset,
 * gives it back open on release, and hands it over on move. Descriptors come from /dev/null, and
 * IsOpen treats a failing fcntl(F_GETFD) as closed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core.h"

namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int OpenNull()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(Fd, ClosesWhatItHoldsWhenItEnds)
{
    const int fd = OpenNull();
    ASSERT_GE(fd, 0);
    {
        const VLIBFd held(fd);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), fd);
    }
    EXPECT_FALSE(IsOpen(fd));

    const VLIBFd none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
}

TEST(Fd, ReleaseGivesTheDescriptorUpOpen)
{
    const int fd = OpenNull();
    ASSERT_GE(fd, 0);
    {
        VLIBFd held(fd);
        // After release the holder is empty and its destruction closes nothing, so the test closes
        // the descriptor itself.
        EXPECT_EQ(held.release(), fd);
        EXPECT_FALSE(held);
    }
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
}

TEST(Fd, ResetClosesTheOldDescriptorAndHoldsTheNew)
{
    const int first = OpenNull();
    const int second = OpenNull();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        VLIBFd held(first);
        held.reset(second);
        EXPECT_FALSE(IsOpen(first));
        EXPECT_EQ(held.get(), second);
        EXPECT_TRUE(IsOpen(second));
        // reset() with no argument closes the held descriptor and leaves the holder false.
        held.reset();
        EXPECT_FALSE(IsOpen(second));
        EXPECT_FALSE(held);
    }
}

// A moved holder hands its descriptor over: only the new one closes it, and an assigned-to holder
// closes what it held before.
TEST(Fd, MoveHandsTheDescriptorOver)
{
    const int fd = OpenNull();
    const int old = OpenNull();
    ASSERT_GE(fd, 0);
    ASSERT_GE(old, 0);
    {
        VLIBFd target(old);
        {
            VLIBFd source(fd);
            VLIBFd middle(std::move(source));
            EXPECT_FALSE(source);
            EXPECT_EQ(middle.get(), fd);
            target = std::move(middle);
            EXPECT_FALSE(middle);
            EXPECT_FALSE(IsOpen(old));
        }
        // The moved-from holders ended without closing anything: the descriptor stays open until
        // target ends.
        EXPECT_TRUE(IsOpen(fd));
        EXPECT_EQ(target.get(), fd);
    }
    EXPECT_FALSE(IsOpen(fd));
}

} // namespace
