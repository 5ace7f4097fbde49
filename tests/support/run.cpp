// Running code inside the device: the child's way in, and what the parent collects.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "sandbox_internal.h"

// In exec'd runs the child points environ at the run's environment, and execve/fexecve pass
// environ on.
extern char** environ;

namespace sandbox {

using detail::Fd;
using detail::fail_errno;

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes may stay open after the child ended (a grandchild keeping them).
constexpr auto kGrace = std::chrono::seconds(2);

}  // namespace

std::vector<std::string> default_env()
{
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root"};
    // Sanitizer options are copied only when the test process has them set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
}

namespace {

// errno is saved first, because dprintf may change it.
[[noreturn]] void child_die(const char* what)
{
    int e = errno;
    dprintf(2, "sandbox: %s: %s\n", what, std::strerror(e));
    ::_exit(127);
}

// A new network namespace starts with lo down. The current flags are read and only IFF_UP is added
// to them.
bool loopback_up()
{
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (!sock.ok() || ::ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) return false;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    return ::ioctl(sock.get(), SIOCSIFFLAGS, &req) == 0;
}

// Does one read per poll wakeup. End of file or a hard error resets `fd`, which tells launch that
// this stream is finished; EINTR and EAGAIN leave it open.
void read_some(Fd& fd, std::string& into)
{
    char buf[65536];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
}

// Each datagram is one syslog line. The loop runs until the non-blocking socket is empty (EAGAIN)
// or fails.
void drain_log(int sock, std::vector<LogLine>& log)
{
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = ::recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        log.push_back(parse_syslog_line(std::string(buf.data(), static_cast<size_t>(n))));
    }
}

}  // namespace

std::vector<std::string> Result::log_messages() const
{
    std::vector<std::string> messages;
    for (const LogLine& l : log) messages.push_back(l.message);
    return messages;
}

std::string Result::describe() const
{
    // timed_out is checked first, because a timed-out run was SIGKILLed: it reads "timed out", not
    // "killed by signal 9".
    std::string how;
    if (timed_out)
        how = "timed out";
    else if (exited)
        how = "exited with " + std::to_string(exit_code);
    else if (term_signal)
        how = "killed by signal " + std::to_string(term_signal);
    else
        how = "did not run";
    return how + (err.empty() ? "" : "; stderr:\n" + err);
}

Result Device::Impl::launch(const RunOptions& options, bool execs, const std::function<int()>& body)
{
    // The root's /dev/log: a datagram socket that this process reads while the child runs (the
    // kernel queues only a few datagrams, so a chatty child would otherwise block).
    const std::string log_path = root + "/dev/log";
    ::unlink(log_path.c_str());
    // The socket is non-blocking, so drain_log stops once the socket is empty.
    Fd log(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=.
    if (log_path.size() >= sizeof addr.sun_path) detail::fail("root path too long for /dev/log");
    std::memcpy(addr.sun_path, log_path.c_str(), log_path.size() + 1);
    // Mode 0666 lets processes of any uid inside the run connect to /dev/log.
    if (!log.ok() || ::bind(log.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(log_path.c_str(), 0666) != 0)
        fail_errno("make /dev/log");

    Fd in;
    if (options.stdin_text.empty()) {
        in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    } else {
        // The stdin file is unlinked right after it is reopened for reading, so the child gets the
        // text and then end of file, and no name is left behind.
        std::string path = scratch + "/stdin." + std::to_string(counter++);
        Fd w(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!w.ok() || !detail::write_all(w.get(), options.stdin_text)) fail_errno("write " + path);
        in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ::unlink(path.c_str());
    }
    if (!in.ok()) fail_errno("open stdin");
    int p_out[2], p_err[2];
    if (::pipe2(p_out, O_CLOEXEC) != 0) fail_errno("pipe");
    Fd out_r(p_out[0]), out_w(p_out[1]);
    if (::pipe2(p_err, O_CLOEXEC) != 0) fail_errno("pipe");
    Fd err_r(p_err[0]), err_w(p_err[1]);

    std::vector<std::string> env = options.env ? *options.env : default_env();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Added to the device's namespace per run: mount and IPC always, UTS and network only when the
    // DeviceOptions ask for them.
    int flags = CLONE_NEWNS | CLONE_NEWIPC | (device_options.new_uts ? CLONE_NEWUTS : 0) |
                (device_options.new_net ? CLONE_NEWNET : 0);
    // Copied into locals before the fork, so the child reads its own copies.
    const Syscall405 answer = sc405;
    const int answer_error = sc405_error;

    // Whatever this process has buffered must not come out of the child a second time.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = ::fork();
    if (pid < 0) fail_errno("fork");
    if (pid == 0) {
        // dup2 onto 0 to 2 clears close-on-exec there. This happens before chroot, while the
        // descriptors still refer to the host objects.
        if (::dup2(in.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) ::_exit(127);
        // setns must come before unshare: the run's new mount namespace is then a copy of the
        // device's, and mounts made in it stay private to the run.
        if (::setns(mntns.get(), CLONE_NEWNS) != 0) child_die("join the device's mount namespace");
        if (::unshare(flags) != 0) child_die("unshare");
        if (::chroot(root.c_str()) != 0) child_die("chroot");
        if (::chdir(options.cwd.c_str()) != 0) child_die("chdir");
        if (device_options.new_net && !loopback_up()) child_die("bring the loopback up");
        // A syslog connection the test process may hold leads to the host's log: drop it, so
        // the next syslog() connects to the root's /dev/log.
        ::closelog();
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        if (answer != Syscall405::kEnosys && !detail::install_syscall405_filter(answer, answer_error))
            child_die("install the system call 405 filter");
        if (execs) environ = envp.data();  // what the exec'd program gets
        // Stays 125 when the body throws.
        int status = 125;
        try {
            status = body();
        } catch (const std::exception& e) {
            dprintf(2, "sandbox: the function threw: %s\n", e.what());
        } catch (...) {
            dprintf(2, "sandbox: the function threw\n");
        }
        // _exit skips stdio and iostream flushing, so the flush happens here.
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        ::_exit(status);
    }
    // The parent closes its copies, so the pipes reach end of file once the child and anything it
    // started close them.
    out_w.reset();
    err_w.reset();
    in.reset();

    Result result;
    // The pidfd becomes readable when the child ends. If pidfd_open fails, the loop instead polls
    // waitpid with WNOHANG at most every 50 ms.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool ended = false;
    const auto deadline = Clock::now() + options.timeout;
    auto grace_end = deadline;
    for (;;) {
        // Done once the child is reaped and both pipes have reached end of file.
        if (ended && !out_r.ok() && !err_r.ok()) break;
        pollfd fds[4];
        nfds_t n = 0;
        int i_out = -1, i_err = -1, i_pid = -1;
        if (out_r.ok()) { i_out = static_cast<int>(n); fds[n++] = {out_r.get(), POLLIN, 0}; }
        if (err_r.ok()) { i_err = static_cast<int>(n); fds[n++] = {err_r.get(), POLLIN, 0}; }
        // The log socket is polled on every round, even after the child ended.
        fds[n++] = {log.get(), POLLIN, 0};
        if (!ended && pidfd.ok()) { i_pid = static_cast<int>(n); fds[n++] = {pidfd.get(), POLLIN, 0}; }
        auto until = ended ? grace_end : deadline;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!pidfd.ok() && !ended) left = std::min<long long>(left, 50);  // no pidfd: poll waitpid
        // A deadline already past gives 0, so poll returns at once.
        int ready = ::poll(fds, n, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
        if (ready < 0 && errno != EINTR) fail_errno("poll");
        if (ready > 0) {
            if (i_out >= 0 && fds[i_out].revents) read_some(out_r, result.out);
            if (i_err >= 0 && fds[i_err].revents) read_some(err_r, result.err);
            drain_log(log.get(), result.log);
        }
        if (!ended && (i_pid < 0 || (ready > 0 && fds[i_pid].revents))) {
            int status = 0;
            // Blocking is fine here because the pidfd already reported the end. Without a pidfd,
            // WNOHANG is used.
            pid_t w = ::waitpid(pid, &status, i_pid < 0 ? WNOHANG : 0);
            if (w == pid) {
                result.wait_status = status;
                ended = true;
                // Output is still collected for kGrace after the child ends.
                grace_end = Clock::now() + kGrace;
                continue;
            }
        }
        if (Clock::now() >= until) {
            // The child has ended and the grace period is over: descendants still hold the pipes,
            // so reading them stops.
            if (ended) break;  // grandchildren hold the pipes: stop reading them
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
            grace_end = Clock::now() + kGrace;
        }
    }
    // Picks up datagrams that arrived after the last poll.
    drain_log(log.get(), result.log);
    ::unlink(log_path.c_str());

    result.exited = WIFEXITED(result.wait_status);
    result.exit_code = result.exited ? WEXITSTATUS(result.wait_status) : -1;
    result.term_signal = WIFSIGNALED(result.wait_status) ? WTERMSIG(result.wait_status) : 0;
    return result;
}

Result Device::run(const std::function<int()>& fn, const RunOptions& options)
{
    // Passes false, so the function keeps the test process's environ.
    return impl_->launch(options, false, fn);
}

namespace {

// The pointers point into `args`, so `args` must outlive the result; that is why the callers keep
// a local copy.
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

Result Device::exec(const std::string& program, const std::vector<std::string>& argv, const RunOptions& options)
{
    std::vector<std::string> args = argv;
    std::vector<char*> cargv = argv_of(args);
    return impl_->launch(options, true, [&]() -> int {
        ::execve(program.c_str(), cargv.data(), environ);
        // Reached only when execve fails.
        child_die(("exec " + program).c_str());
    });
}

Result Device::exec_host(const std::string& host_binary, const std::vector<std::string>& argv,
                         const RunOptions& options)
{
    // Opened here, on the host; exec'd by descriptor inside the root, so it needs no place there.
    Fd bin(::open(host_binary.c_str(), O_RDONLY | O_CLOEXEC));
    if (!bin.ok()) fail_errno("open " + host_binary);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv = argv_of(args);
    // The child inherits the open descriptor through fork. The parent's `bin` stays open until
    // launch returns.
    const int fd = bin.get();
    return impl_->launch(options, true, [&]() -> int {
        ::fexecve(fd, cargv.data(), environ);
        child_die(("exec " + host_binary).c_str());
    });
}

}  // namespace sandbox
