// A small private world for core tests that need root or the device's fixed paths: the test body
// runs in a forked child inside its own mount namespace, with a tmpfs over /run (holding the
// named-lock directory), a tmpfs over /tmp and a tmpfs over /dev (null, zero, urandom, fd and a /dev/log
// datagram socket whose messages the body reads). The host is never changed: everything goes with the child.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace coretest {

struct LogLine {
    int iPriority;
    std::string strText; // the message after the "ident: " header
};

inline int &LogSocket()
{
    static int fd = -1;
    return fd;
}

// Every message logged since the last call, oldest first.
inline std::vector<LogLine> ReadLog()
{
    std::vector<LogLine> lines;
    char buf[4096];
    for (;;) {
        ssize_t cb = recv(LogSocket(), buf, sizeof buf - 1, MSG_DONTWAIT);
        if (cb <= 0) {
            break;
        }
        std::string msg(buf, static_cast<size_t>(cb));
        LogLine line{-1, msg};
        size_t gt = msg.find('>');
        size_t sep = msg.find(": ", gt == std::string::npos ? 0 : gt);
        if (msg[0] == '<' && gt != std::string::npos && sep != std::string::npos) {
            line.iPriority = std::stoi(msg.substr(1, gt - 1));
            line.strText = msg.substr(sep + 2);
        }
        lines.push_back(line);
    }
    return lines;
}

// Why the sandbox cannot be made here, or "" when it can.
inline std::string SandboxUnavailable()
{
    if (geteuid() != 0) {
        return "needs root for a private mount namespace and other users' ids";
    }
    pid_t pid = fork();
    if (pid == 0) {
        _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        return "mount namespaces are not available";
    }
    return "";
}

inline bool MakeSandbox()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("unshare/mount private");
        return false;
    }
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755,size=4m") != 0 || mkdir("/run/vexasdk", 0755) != 0 ||
        mkdir("/run/vexasdk/lock", 0755) != 0) {
        std::perror("/run");
        return false;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777,size=64m") != 0) {
        std::perror("/tmp");
        return false;
    }
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=1m") != 0) {
        std::perror("/dev");
        return false;
    }
    struct Node {
        const char *szName;
        unsigned minor;
    };
    for (Node node : {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/urandom", 9}}) {
        if (mknod(node.szName, S_IFCHR | 0666, makedev(1, node.minor)) != 0 ||
            chmod(node.szName, 0666) != 0) {
            std::perror(node.szName);
            return false;
        }
    }
    if (symlink("/proc/self/fd", "/dev/fd") != 0) {
        std::perror("/dev/fd");
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod("/dev/log", 0666) != 0) {
        std::perror("/dev/log");
        return false;
    }
    LogSocket() = fd;
    // A connection made before the namespace would still lead to the host's log.
    closelog();
    return true;
}

// Runs body in the sandboxed child; its failures are printed there and fail the test here.
inline void RunSandboxed(const std::function<void()> &body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 3;
        if (MakeSandbox()) {
            body();
            rc = ::testing::Test::HasFailure() ? 1 : 0;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(rc);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st)) << "sandboxed child ended by signal " << WTERMSIG(st);
    if (WIFEXITED(st)) {
        EXPECT_EQ(WEXITSTATUS(st), 0)
            << (WEXITSTATUS(st) == 3 ? "the sandbox could not be made" : "the sandboxed body failed");
    }
}

#define SKIP_WITHOUT_SANDBOX()                                                                               \
    do {                                                                                                     \
        std::string strWhy = coretest::SandboxUnavailable();                                                 \
        if (!strWhy.empty()) {                                                                               \
            GTEST_SKIP() << strWhy;                                                                          \
        }                                                                                                    \
    } while (0)

} // namespace coretest
