// Helpers shared by the sandbox's sources; not for tests.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace sandbox::detail {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// "what: strerror(errno)" as a runtime_error.
[[noreturn]] void fail_errno(const std::string& what);
[[noreturn]] void fail(const std::string& what);

// A device path ("/a/b") as a path relative to the root ("a/b"; "." for "/"). Throws on a
// relative path or one with "..".
std::string relative(const std::string& device_path);

// openat2() with RESOLVE_IN_ROOT: `rel` is resolved as if `root` were "/", so the device's
// absolute symlinks stay inside it. Returns -1 with errno on failure.
int open_in_root(int root, const std::string& rel, int flags, mode_t mode = 0);

// Makes every missing directory of `rel` (0755), resolving inside `root`.
void make_dirs(int root, const std::string& rel);

// The directory part and the last component of a relative path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> split_last(const std::string& rel);

// Runs `fn` in a forked child; the child's non-empty return text is thrown here as the error.
// The child has joined mount namespace `mntns` first when it is >= 0 (its root and cwd are then
// that namespace's "/").
void in_child(int mntns, const std::function<std::string()>& fn);

// Writes all of `data` to `fd`; false on error.
bool write_all(int fd, const std::string& data);

// Installs the filter that answers system call 405 in this process (and what it execs).
// Returns false with errno on failure.
bool install_syscall405_filter(Syscall405 answer, int error);

}  // namespace sandbox::detail

namespace sandbox {

struct Device::Impl {
    DeviceOptions device_options;
    std::string base;     // host temp dir: root/ and scratch/
    std::string root;     // the device's "/" on the host
    std::string scratch;  // images and stdin files, outside the root
    bool usr_overlay = false;  // /usr is the host's under a writable overlay (else a read-only bind)
    pid_t holder = -1;    // idle process that keeps the device's mount namespace
    detail::Fd mntns;     // that namespace
    detail::Fd rootfd;    // the root as seen inside it (through /proc/PID/root)
    Syscall405 sc405 = Syscall405::kEnosys;
    int sc405_error = 0;
    std::vector<detail::Fd> loops;       // attached loop devices, released at the end
    std::map<std::string, int> tools;    // device path -> index of its files in /.sandbox/tools
    int counter = 0;                     // names for scratch and staging files

    void start();
    void stop() noexcept;
    // Makes "/bin" or "/sbin" a real directory before something is placed in it.
    void prepare(const std::string& rel);
    // Attaches the host image to a free loop device (released at the end); returns its node.
    std::string attach_loop(const std::string& host_image);
    // Binds host file `src` onto the existing device path `rel`, inside the namespace.
    void bind_into(const std::string& src, const std::string& rel);
    // Runs `body` in a child inside the root; `execs`: it execs with the run's environment.
    Result launch(const RunOptions& options, bool execs, const std::function<int()>& body);
};

}  // namespace sandbox
