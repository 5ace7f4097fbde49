/*
 * Throws sandbox errors, maps absolute device paths to paths under a root directory fd, and opens
 * and creates files and directories there with openat2 kept inside that root. It also runs a
 * function in a forked child, optionally in a mount namespace, and turns the error text it returns
 * through a pipe into an exception.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sandbox_internal.h"

namespace sandbox::detail {

void fail_errno(const std::string& what)
{
    throw std::runtime_error("sandbox: " + what + ": " + std::strerror(errno));
}

void fail(const std::string& what)
{
    throw std::runtime_error("sandbox: " + what);
}

std::string relative(const std::string& device_path)
{
    // "//a/./b/" gives "a/b" and "/" gives "."; empty parts and "." are dropped.
    if (device_path.empty() || device_path[0] != '/') fail("not an absolute device path: \"" + device_path + "\"");
    std::string rel;
    size_t i = 0;
    while (i < device_path.size()) {
        while (i < device_path.size() && device_path[i] == '/') ++i;
        size_t end = device_path.find('/', i);
        if (end == std::string::npos) end = device_path.size();
        std::string part = device_path.substr(i, end - i);
        if (part == "..") fail("\"..\" in device path \"" + device_path + "\"");
        if (!part.empty() && part != ".") {
            if (!rel.empty()) rel += '/';
            rel += part;
        }
        i = end;
    }
    return rel.empty() ? "." : rel;
}

int open_in_root(int root, const std::string& rel, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode unless a create flag is set.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // RESOLVE_IN_ROOT makes root act as "/" for absolute symlinks and ".."; magic links such as
    // those in /proc are refused.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
}

std::pair<std::string, std::string> split_last(const std::string& rel)
{
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {".", rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

void make_dirs(int root, const std::string& rel)
{
    if (rel == ".") return;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // For "a/b/c" the prefixes are "a", "a/b", then the whole path once find returns npos.
        pos = rel.find('/', pos + 1);
        std::string prefix = rel.substr(0, pos);
        Fd dir(open_in_root(root, prefix, O_PATH | O_DIRECTORY));
        if (dir.ok()) continue;
        if (errno != ENOENT) fail_errno("open directory /" + prefix);
        auto [parent, name] = split_last(prefix);
        Fd pfd(open_in_root(root, parent, O_PATH | O_DIRECTORY));
        if (!pfd.ok()) fail_errno("open directory /" + parent);
        // EEXIST is tolerated in case the directory appeared since the check.
        if (::mkdirat(pfd.get(), name.c_str(), 0755) != 0 && errno != EEXIST) fail_errno("mkdir /" + prefix);
    }
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void in_child(int mntns, const std::function<std::string()>& fn)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_errno("pipe");
    Fd rd(pipe_fds[0]), wr(pipe_fds[1]);
    pid_t pid = ::fork();
    if (pid < 0) fail_errno("fork");
    if (pid == 0) {
        rd.reset();
        std::string error;
        try {
            // mntns < 0 runs fn in the caller's mount namespace.
            if (mntns >= 0 && ::setns(mntns, CLONE_NEWNS) != 0)
                error = std::string("join the device's mount namespace: ") + std::strerror(errno);
            else
                error = fn();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The error text, empty on success, goes back through the pipe; _exit then leaves without
        // running the parent's copied destructors or atexit handlers.
        write_all(wr.get(), error);
        ::_exit(error.empty() ? 0 : 1);
    }
    // Without closing its own write end the parent's read loop would never see EOF.
    wr.reset();
    std::string error;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        error.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Texts from fail already carry "sandbox: " and are not prefixed twice.
    if (!error.empty()) throw std::runtime_error(error.rfind("sandbox: ", 0) == 0 ? error : "sandbox: " + error);
    // Reached with empty text when the child died by a signal or exited nonzero without writing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("helper child failed");
}

}  // namespace sandbox::detail
