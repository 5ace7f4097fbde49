/*
 * Builds a chip image from a ChipLayout, writes it into a private temporary directory and runs the
 * simulator binary on a mount point there, passing the base, erase size, partition windows and log
 * path on its command line. Start waits for a ready line on a pipe before it returns. Stop ends
 * the process and unmounts. The destructor also deletes the files. Control, Held and WaitHeld talk
 * to the running simulator through its ctl file. Image, ChipBytes and Log read the files it leaves
 * behind.
 */
#include "flash_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef FLASHSIM_BINARY
#error "FLASHSIM_BINARY must name the simulator executable"
#endif

namespace flashsim {

namespace {

// Gives a 0x-prefixed hex string, which the simulator reads back with strtoull in base 0.
std::string Hex(uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

bool WriteFile(const std::string &path, const void *data, size_t size)
{
    // O_EXCL makes this fail when the path already exists, so the image is only ever created
    // fresh. The loop goes on after partial writes, and treats a zero-byte write as failure so it
    // cannot spin.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) {
            close(fd);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Gives an empty string when the file cannot be opened, the same as for an empty file. It reads
// until end of file or the first error.
std::string ReadAll(const std::string &path)
{
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, static_cast<size_t>(n));
    close(fd);
    return data;
}

} // namespace

// The partitions lie back to back. For example, zImage starts at base + 0x40000 and ends at
// 0xF8140000, where rd.gz begins. FIS Directory ends at 0xF8200000, which is base + chip_size.
// Every contents vector is empty, so each record's data length is 0.
ChipLayout StandardLayout()
{
    ChipLayout l;
    l.base = 0xF8000000;
    l.chip_size = 0x200000;
    l.erase_size = 0x10000;
    l.parts = {{
        {"RedBoot", 0xF8000000, 0x40000, {}},
        {"zImage", 0xF8040000, 0x100000, {}},
        {"rd.gz", 0xF8140000, 0x90000, {}},
        {"vendor", 0xF81D0000, 0x10000, {}},
        {"RedBoot Config", 0xF81E0000, 0x10000, {}},
        {"FIS Directory", 0xF81F0000, 0x10000, {}},
    }};
    for (const Partition &p : l.parts)
        l.records.push_back(RecordFor(p));
    return l;
}

DirRecord RecordFor(const Partition &part)
{
    DirRecord r{};
    // r{} zeroes the record and strncpy copies at most size - 1 bytes, so the name always ends in
    // a zero byte. Longer names are cut short.
    strncpy(r.name, part.name.c_str(), sizeof r.name - 1);
    r.flash_start = part.flash_start;
    r.mem_base = 0x8000;
    r.size = part.size;
    r.entry_point = 0x8000;
    r.data_length = static_cast<uint32_t>(part.contents.size());
    return r;
}

std::vector<uint8_t> BuildChipImage(const ChipLayout &layout)
{
    // Every byte starts erased at 0xFF. Offsets are flash_start - base, and nothing here checks
    // that the contents fit inside the chip.
    std::vector<uint8_t> chip(layout.chip_size, 0xFF);
    for (const Partition &p : layout.parts) {
        uint64_t at = uint64_t{p.flash_start} - layout.base;
        std::copy(p.contents.begin(), p.contents.end(), chip.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const Partition &dir = layout.parts[kDirectoryPartition];
    // The records are written only when mtd5 has no contents of its own; otherwise those contents
    // stand as the directory.
    if (dir.contents.empty()) {
        uint64_t at = uint64_t{dir.flash_start} - layout.base;
        for (const DirRecord &r : layout.records) {
            memcpy(chip.data() + at, &r, sizeof r);
            at += sizeof r;
        }
        // Without an end mark the records run on into bytes that are not erased.
        if (!layout.end_mark && at < uint64_t{dir.flash_start} - layout.base + dir.size)
            memset(chip.data() + at, 0, uint64_t{dir.flash_start} - layout.base + dir.size - at);
    }
    return chip;
}

FlashSim::~FlashSim()
{
    Stop();
    // dir_ stays empty until Start creates the directory. rmdir of the mount point needs the
    // unmount that Stop has just done.
    if (!dir_.empty()) {
        unlink(image_.c_str());
        unlink(log_.c_str());
        rmdir(mount_.c_str());
        rmdir(dir_.c_str());
    }
}

std::string FlashSim::Unavailable()
{
    if (geteuid() != 0)
        return "the flash simulator needs root to mount FUSE";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "the flash simulator needs /dev/fuse";
    if (access(FLASHSIM_BINARY, X_OK) != 0)
        return "the flash simulator is not built: " FLASHSIM_BINARY;
    return {};
}

std::string FlashSim::Start(const std::vector<std::string> &extra_args)
{
    if (pid_ > 0)
        return "already running";
    // The directory and image are made on the first Start only. A later Start reuses the image as
    // the previous run left it.
    if (dir_.empty()) {
        char tmpl[] = "/tmp/flashsim.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return std::string("mkdtemp: ") + strerror(errno);
        dir_ = tmpl;
        image_ = dir_ + "/chip.img";
        log_ = dir_ + "/ops.log";
        mount_ = dir_ + "/mnt";
        if (mkdir(mount_.c_str(), 0700) != 0)
            return std::string("mkdir: ") + strerror(errno);
        std::vector<uint8_t> chip = BuildChipImage(layout_);
        if (!WriteFile(image_, chip.data(), chip.size()))
            return std::string("cannot write the chip image: ") + strerror(errno);
    }

    std::vector<std::string> args = {
        FLASHSIM_BINARY,         "--image", image_, "--base", Hex(layout_.base), "--erase-size",
        Hex(layout_.erase_size), "--log",   log_};
    for (const Partition &p : layout_.parts) {
        args.push_back("--part");
        args.push_back(Hex(p.flash_start) + ":" + Hex(p.size));
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return std::string("pipe: ") + strerror(errno);
    args.push_back("--ready-fd");
    args.push_back(std::to_string(pipefd[1]));
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(mount_);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The parent's pid is taken before fork. If the parent dies before prctl runs, no death signal
    // would come, and getppid then differs.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return std::string("fork: ") + strerror(errno);
    }
    if (pid == 0) {
        // The simulator must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        // Clears close-on-exec on the write end only, so the simulator inherits it under the
        // number passed with --ready-fd.
        fcntl(pipefd[1], F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    // With the parent's write end closed, read sees end of file as soon as the child exits or
    // fails to exec (exit 127) without writing.
    close(pipefd[1]);
    struct pollfd pfd = {pipefd[0], POLLIN, 0};
    char buf[8] = {};
    ssize_t got = 0;
    // Waits up to 10 seconds. A timeout or end of file leaves got at 0 or below, and Stop then
    // cleans up.
    if (poll(&pfd, 1, 10000) == 1)
        got = read(pipefd[0], buf, sizeof buf);
    close(pipefd[0]);
    if (got <= 0) {
        Stop();
        return "the flash simulator did not start (see its standard error)";
    }
    return {};
}

void FlashSim::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Polls 500 times, 10 ms apart, so SIGTERM gets about 5 seconds before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        // A simulator stuck in a request: take the mount away and end it.
        umount2(mount_.c_str(), MNT_DETACH);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // The simulator unmounts on its way out; a lazy unmount covers one killed too early.
    umount2(mount_.c_str(), MNT_DETACH);
}

// Gives false when ctl cannot be opened, for example with no simulator running, or when the
// simulator rejects the line: its write then fails with an errno instead of accepting every byte.
bool FlashSim::Control(const std::string &line) const
{
    int fd = open(ControlPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text = line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string FlashSim::Held() const
{
    return ReadAll(ControlPath());
}

pid_t FlashSim::WaitHeld(std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // "held PID WHAT"
        const std::string held = Held();
        // rfind at 0 is a prefix test. Only the first held line's pid is read, since strtol stops
        // at the following space.
        if (held.rfind("held ", 0) == 0)
            return static_cast<pid_t>(strtol(held.c_str() + 5, nullptr, 10));
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<uint8_t> FlashSim::Image() const
{
    std::string bytes = ReadAll(image_);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> FlashSim::ChipBytes(uint32_t flash_start, uint32_t length) const
{
    std::vector<uint8_t> chip = Image();
    uint64_t at = uint64_t{flash_start} - layout_.base;
    // For example, with base 0xF8000000, address 0xF81F0000 and length 0x10000 give at = 0x1F0000
    // and an end of 0x200000. That end equals the standard chip size, so the call is accepted.
    // Addresses below the base give an empty result.
    if (flash_start < layout_.base || at + length > chip.size())
        return {};
    return std::vector<uint8_t>(chip.begin() + static_cast<std::ptrdiff_t>(at),
                                chip.begin() + static_cast<std::ptrdiff_t>(at + length));
}

std::string FlashSim::Log() const
{
    return ReadAll(log_);
}

} // namespace flashsim
