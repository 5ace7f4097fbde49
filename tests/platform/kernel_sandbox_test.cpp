// The wrapper of the device kernel's system call 405, seen through a seccomp filter that answers
// for the device kernel (this machine's kernel has no such call).
#include "platform.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// In a child: system call 405 answers EBUSY for argument 1, ENOSPC for 0 and EINVAL otherwise.
// The child's exit status is 0 when the wrapper passed each answer on.
int CheckUnderFilter()
{
    constexpr uint32_t kNr = offsetof(seccomp_data, nr);
    constexpr uint32_t kArg0 = offsetof(seccomp_data, args); // low word on a little-endian machine
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, VEXA_SYSCALL_MTD_BUFFER, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EBUSY),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSPC),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        return 10;
    errno = 0;
    if (VEXAKernelMtdBuffer(VEXA_MTD_BUFFER_RESERVE) != -1 || errno != EBUSY)
        return 1;
    if (VEXAKernelMtdBuffer(VEXA_MTD_BUFFER_RELEASE) != -1 || errno != ENOSPC)
        return 2;
    return 0;
}

TEST(KernelTest, SystemCall405PassesItsArgumentAndErrno)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(CheckUnderFilter());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "seccomp filters cannot be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
