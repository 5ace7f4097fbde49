// Serial line setup on a pseudo-terminal: the settings the power controller's port needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform.h"

namespace {

TEST(Uart2Setup, SetsTheControllerLineAndKeepsProcessing)
{
    // Where the system offers no pseudo-terminal, the test is skipped rather than failed.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    cfsetispeed(&before, B115200);
    cfsetospeed(&before, B115200);
    // Every flag set here is the opposite of what the setup is expected to leave, so each check
    // below can pass only if the setup changed that flag.
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS5 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CREAD | CLOCAL);
    before.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON;
    before.c_oflag = OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    // Reading the settings back keeps only what the pseudo-terminal accepted, so the later
    // comparisons use the line's real state.
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    EXPECT_EQ(VEXAUart2Setup(fd), 0);

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(after.c_lflag, 0u);
    // The setup must leave input and output processing as it found them, while clearing all local
    // flags.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(fd);
    close(master);
}

TEST(Uart2Setup, NotATerminalStillAnswersZero)
{
    // An invalid descriptor gives -1, while a pipe, which has no terminal settings, still gives 0.
    EXPECT_EQ(VEXAUart2Setup(-1), -1);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    EXPECT_EQ(VEXAUart2Setup(pipefd[1]), 0); // the settings cannot be read nor applied
    close(pipefd[0]);
    close(pipefd[1]);
}

} // namespace
