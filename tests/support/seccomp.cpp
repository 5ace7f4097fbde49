// The device kernel's own system call 405, stood up by a seccomp filter in the run's child.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>

#include "sandbox_internal.h"

namespace sandbox::detail {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t kArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr uint32_t kArch = AUDIT_ARCH_I386;
#else
#error "the sandbox does not know this architecture's audit code"
#endif

constexpr uint32_t kSyscall = 405;

}  // namespace

bool install_syscall405_filter(Syscall405 answer, int error)
{
    // Errno 0 makes the call return 0: "succeeded".
    const uint32_t data = answer == Syscall405::kSucceed ? 0u : static_cast<uint32_t>(error) & SECCOMP_RET_DATA;
    sock_filter filter[] = {
        // Another ABI's numbers mean other calls: leave them alone.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSyscall, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | data),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // As root (CAP_SYS_ADMIN) no "no new privileges" is needed, so setuid tools keep working.
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

}  // namespace sandbox::detail
