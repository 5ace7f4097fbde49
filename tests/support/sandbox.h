// The device-root sandbox: runs code that uses fixed device paths, and the real `mendrun` binary,
// inside a throw-away root that looks like the storage device, without changing the host.
//
// A `sandbox::Device` is a root directory in a host temp dir plus a private mount namespace kept
// alive by an idle "holder" process. In that namespace the root gets the host's /usr under an
// overlay whose writes stay in the namespace (a read-only bind where overlayfs is missing), with
// /bin, /sbin, /lib, /lib64 as links into it as on Debian, a size-limited tmpfs on /tmp and on each
// volume, a minimal /dev (null, zero, urandom bound from the host, a /dev/log socket per run) and
// /proc. Every description call acts at once, so the order is the test's own.
//
// Each run forks a child that joins that namespace, takes new mount and IPC namespaces of its own
// (UTS and network ones on request), installs the system call 405 filter, chroots into the root
// and calls a function or execs a program. The test process itself never chroots or unshares.
// Files written by a run (also on /tmp and on volumes) stay readable until the Device ends; the
// mounts die with the holder and the temp dir is removed.
//
// Tests using it are named *_sandbox_test.cpp and start with SANDBOX_REQUIRE() so they skip where
// they cannot run. Failures to build the device throw std::runtime_error (a test failure).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

// Empty when the sandbox can run here (root, mount and IPC namespaces, chroot); the reason if not.
std::string unavailable_reason();
// Empty when loop devices can be attached here; the reason if not.
std::string loop_unavailable_reason();

// The xz form of `bytes` (a patch's compressed system archive), made by the host's xz in
// `scratch_dir` (a Device's scratch_dir()).
std::string xz_of(const std::string& scratch_dir, const std::string& bytes);

// One line received on the root's /dev/log, as glibc's syslog() sends it:
// "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE".
struct LogLine {
    int priority = -1;  // facility | severity, as sent
    int facility = 0;   // LOG_USER, LOG_DAEMON, ... (already shifted, comparable to LOG_USER)
    int severity = 0;   // LOG_ERR, LOG_INFO, ...
    std::string tag;    // the ident (or program name) before "[PID]: " or ": "
    int pid = -1;       // -1 when the sender did not add it (no LOG_PID)
    std::string message;  // the text the program logged
    std::string raw;      // the whole datagram, trailing NUL/newline removed
};
// Parses one datagram; on text that does not follow the format, `message` is the raw text.
LogLine parse_syslog_line(const std::string& datagram);

// What a run handed back.
struct Result {
    int wait_status = 0;    // raw status from waitpid
    bool exited = false;    // ended by exit(): `exit_code` is valid (0..255, so -1 reads 255)
    int exit_code = -1;
    int term_signal = 0;    // the signal that ended it, otherwise 0
    bool timed_out = false; // killed by the sandbox after RunOptions::timeout
    std::string out;        // everything written to stdout
    std::string err;        // everything written to stderr
    std::vector<LogLine> log;  // the syslog lines, in the order received

    bool exited_with(int code) const { return exited && exit_code == code; }
    // The messages alone, in order: handy for EXPECT_THAT(..., ElementsAre(...)).
    std::vector<std::string> log_messages() const;
    // A one-line account of how it ended plus stderr, for assertion messages.
    std::string describe() const;
};

// PATH=/usr/sbin:/usr/bin:/sbin:/bin, HOME=/root and the test process's ASAN_OPTIONS,
// UBSAN_OPTIONS, LSAN_OPTIONS (an instrumented binary keeps the test run's settings).
std::vector<std::string> default_env();

// How a run behaves, beyond what the Device fixes.
struct RunOptions {
    // Environment of an exec'd program, entries "NAME=value" (a run() function keeps the test
    // process's environment). Unset: default_env(). To add to it: env = default_env(), push_back.
    std::optional<std::vector<std::string>> env;
    std::string stdin_text;               // fed to stdin, then closed (default: empty stdin)
    std::string cwd = "/";                // device path to start in
    std::chrono::milliseconds timeout{60000};  // then SIGKILL and timed_out
};

// The answer of the device kernel's own system call 405.
enum class Syscall405 { kEnosys, kSucceed, kFail };

// A fake vendor tool: a /bin/sh script placed at `path` that records each call and answers.
struct FakeTool {
    // What one call writes to stdout and the status it exits with.
    struct Answer {
        std::string out;
        int status = 0;
    };

    explicit FakeTool(std::string device_path, std::string out = {}, int status = 0)
        : path(std::move(device_path)), answers{{std::move(out), status}} {}
    // The next call's answer: call N gets answers[N-1], calls past the list get the last one.
    FakeTool& then(std::string out, int status)
    {
        answers.push_back({std::move(out), status});
        return *this;
    }

    std::string path;             // device path, e.g. "/sbin/sfdisk" or "/usr/bin/cksum"
    std::vector<Answer> answers;  // at least one
    bool log_cwd = false;         // also record the working directory
    bool log_env = false;         // also record the environment
    bool log_stdin = false;       // also record all of stdin (the answer then sees it consumed)
    // When not empty, the shell code that answers instead of `answers` (after the call is
    // recorded; "$@" are the arguments). For tools that must read stdin or compute their answer.
    std::string script;
};

// One recorded call of a fake tool.
struct ToolCall {
    std::vector<std::string> argv;  // argv[0] as invoked, then the arguments
    std::string cwd;                // when FakeTool::log_cwd
    std::vector<std::string> env;   // when FakeTool::log_env, "NAME=value"
    std::string in;                 // when FakeTool::log_stdin
};

// A file for an image (paths relative to the file system's root, parents made as needed).
struct ImageFile {
    std::string path;
    std::string contents;
    mode_t mode = 0644;
};

struct DeviceOptions {
    uint64_t tmp_bytes = 64ull << 20;  // size of the /tmp tmpfs
    uint64_t tmp_inodes = 0;           // inodes of the /tmp tmpfs (0: the kernel's default), so a
                                       // test can use them all up as any user can
    bool new_uts = false;              // runs get their own host name namespace
    bool new_net = false;              // runs get a network namespace of their own (loopback up)
};

class Device {
public:
    explicit Device(DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ---- Describing the device (device paths are absolute; parents are made 0755) ----
    Device& file(const std::string& path, const std::string& contents, mode_t mode = 0644);
    Device& dir(const std::string& path, mode_t mode = 0755);
    Device& symlink(const std::string& path, const std::string& target);
    Device& remove(const std::string& path);  // a file, link or empty directory
    // A size-limited tmpfs at `path`, so a full volume is really full.
    Device& volume(const std::string& path, uint64_t bytes);
    // A fake tool (replaces whatever was at its path for this device only).
    Device& tool(const FakeTool& tool);
    // The calls of the fake tool at `path`, oldest first.
    std::vector<ToolCall> tool_calls(const std::string& path) const;
    // System call 405 of every later run.
    Device& syscall405(Syscall405 answer, int error = 0);

    // ---- Slots for the flash simulator and block devices ----
    // Binds the host file (or directory) `host_path` at device path `path` (made if missing).
    Device& bind(const std::string& host_path, const std::string& path);
    // Makes an ext2/ext3/ext4 (`fstype`) image of `size_mib` MiB holding `files`, in the fixture's
    // scratch area outside the root; returns its host path. `block_size` 0: mke2fs's choice.
    std::string make_fs_image(const std::string& fstype, uint32_t size_mib,
                              const std::vector<ImageFile>& files, uint32_t block_size = 0);
    // Attaches the host image to a free loop device and shows it as block device `path`
    // (e.g. "/dev/sda4"). The loop device is released when the Device ends. Throws when loop
    // devices are unavailable: check loop_unavailable_reason() (SANDBOX_REQUIRE_LOOP()) first.
    Device& block_device(const std::string& path, const std::string& host_image);
    // Mounts the image (through a loop device) at device path `path`, as a volume of that file
    // system (e.g. one with 1 KiB blocks). What runs write there stays readable by the test.
    Device& mount_image(const std::string& path, const std::string& host_image,
                        const std::string& fstype = "ext4");

    // ---- Running ----
    // Calls `fn` in a forked child inside the root; its return value is the exit status.
    // gtest assertions in `fn` are not seen by the test: report through status/stdout.
    Result run(const std::function<int()>& fn, const RunOptions& options = {});
    // Execs the program at device path `program` with `argv` (argv[0] included, as given).
    Result exec(const std::string& program, const std::vector<std::string>& argv,
                const RunOptions& options = {});
    // Execs a host binary (such as MENDRUN_BINARY) inside the root without copying it there.
    Result exec_host(const std::string& host_binary, const std::vector<std::string>& argv,
                     const RunOptions& options = {});

    // ---- Reading the device afterwards ----
    bool exists(const std::string& path) const;   // without following a final symlink
    std::string read(const std::string& path) const;  // throws when missing
    mode_t mode(const std::string& path) const;   // st_mode, without following a final symlink
    std::vector<std::string> names(const std::string& dir) const;  // its entries, sorted
    // A host path for `path` (through the holder's /proc/PID/root), for tools and streams.
    // Unlike the calls above it resolves absolute symlinks on the host: use on plain paths.
    std::string host_path(const std::string& path) const;
    // The root's host directory (mounts inside it are only visible through host_path()).
    const std::string& root_dir() const { return root_; }
    // A host directory outside the root for the test's own files (flash images, bind sources);
    // removed with the Device.
    const std::string& scratch_dir() const { return scratch_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string root_;
    std::string scratch_;
};

}  // namespace sandbox

// Skips the current test when the sandbox cannot run here, with the reason.
#define SANDBOX_REQUIRE()                                                        \
    do {                                                                         \
        std::string sandbox_reason_ = ::sandbox::unavailable_reason();           \
        if (!sandbox_reason_.empty()) GTEST_SKIP() << sandbox_reason_;           \
    } while (0)

// Skips the current test when loop devices cannot be attached here, with the reason.
#define SANDBOX_REQUIRE_LOOP()                                                   \
    do {                                                                         \
        SANDBOX_REQUIRE();                                                       \
        std::string sandbox_reason_ = ::sandbox::loop_unavailable_reason();      \
        if (!sandbox_reason_.empty()) GTEST_SKIP() << sandbox_reason_;           \
    } while (0)

// The path of the freshly built `mendrun` binary, for Device::exec_host:
// MENDRUN_BINARY is a compile definition that every target linking `sandbox` receives (and the
// binary is built before them).
