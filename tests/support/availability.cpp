// Whether the sandbox (and loop devices) can run on this machine, asked once per process.
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sandbox_internal.h"

namespace sandbox {

// Returns an empty string when the device-root sandbox can run here, else a readable reason; the
// probe runs once, and its answer is kept in a function-local static for the rest of the process.
std::string unavailable_reason()
{
    static const std::string reason = [] () -> std::string {
        if (::geteuid() != 0) return "the device-root sandbox needs root (mount namespaces, chroot, bind mounts)";
        try {
            // Each step tries one thing the device needs: a new mount and IPC namespace, private
            // propagation, a tmpfs, resolution inside a root, a cloned detached mount and chroot.
            // The first step that fails names the reason, and an empty return means all of them
            // worked.
            detail::in_child(-1, []() -> std::string {
                if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
                    return std::string("no new mount/IPC namespace: ") + std::strerror(errno);
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    return std::string("cannot make mounts private: ") + std::strerror(errno);
                // The tmpfs covers /tmp only inside the new namespace: mounts were made private
                // just before, so none of this reaches the host's mounts.
                if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") != 0)
                    return std::string("cannot mount tmpfs: ") + std::strerror(errno);
                detail::Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                detail::Fd probe(detail::open_in_root(root.get(), "tmp", O_PATH));
                if (!probe.ok()) return std::string("no openat2(RESOLVE_IN_ROOT): ") + std::strerror(errno);
                detail::Fd tree(::open_tree(AT_FDCWD, "/dev/null", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
                if (!tree.ok()) return std::string("no open_tree(): ") + std::strerror(errno);
                if (::chroot("/tmp") != 0) return std::string("no chroot: ") + std::strerror(errno);
                return {};
            });
        } catch (const std::exception& e) {
            // Any exception from the probe becomes the reason, whatever its cause.
            return e.what();
        }
        return {};
    }();
    return reason;
}

std::string loop_unavailable_reason()
{
    // Also probed once per process: it needs the loop control node, a free loop number, that loop
    // node opened read-write, and an executable mke2fs.
    static const std::string reason = [] () -> std::string {
        detail::Fd ctl(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        if (!ctl.ok()) return std::string("no loop devices: /dev/loop-control: ") + std::strerror(errno);
        // LOOP_CTL_GET_FREE answers with the number of a free device; for example, 3 gives the
        // node /dev/loop3.
        int n = ::ioctl(ctl.get(), LOOP_CTL_GET_FREE);
        if (n < 0) return std::string("no free loop device: ") + std::strerror(errno);
        std::string node = "/dev/loop" + std::to_string(n);
        detail::Fd dev(::open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!dev.ok()) return "no loop devices: " + node + ": " + std::strerror(errno);
        // The reason is given only when neither of the two usual locations holds an executable
        // mke2fs.
        if (::access("/usr/sbin/mke2fs", X_OK) != 0 && ::access("/sbin/mke2fs", X_OK) != 0)
            return "no mke2fs (e2fsprogs) to make file system images";
        return {};
    }();
    return reason;
}

}  // namespace sandbox
