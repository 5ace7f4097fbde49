// The volume's side of an update, run with the real binary on the simulated flash: at every
// instant of the post-actions, of their undo and of a retry, each payload of the patch ("hda1.tgz"
// or the archive made from it, "packages", "indexdb.txz", "vexahdpack_img.txz",
// "sas_fw_upgrade_tool") is whole under a name the next run or the next start uses: in the patch
// directory, at its name on the volume, or both. Never half under such a name, never only under a
// private one, never nested in another product, never lost.
//
// The run's file-system calls pass a gate: a seccomp filter sends every open, rename, unlink,
// mkdir, link, flush and exit of the run and of its children to this process, which lets each go
// on, fails it, or first changes the world around the run (fills a file system, makes the volume
// read-only) or cuts the run there with SIGKILL to every process of it, as a power cut would. The
// gate sees what the run does to the files, however it moves them (rename(2), copies, tools).
// Writes are not gated: a cut lands between calls that make, name or remove files, and a file
// cut short by a full file system is the failure table's part.
//
// Layouts: the patch directory on the volume or on another file system; the volume root 0755, or
// 1777 (others may put names there).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../platform/fake_cksum.h"
#include "flash_sim.h"
#include "host_file.h"
#include "no_room.h"
#include "sandbox.h"
#include "small_flash.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kVolume[] = "/volume1";
constexpr char kOtherFs[] = "/volume2"; // the patch's own file system in the layouts that have one
constexpr char kFiller[] = "zz-filler"; // what the test puts on a file system to use up its room
constexpr char kDone[] = "Congratulations!! The update has been completed!!";

// ---- The gate ---------------------------------------------------------------------------------

enum class Call { kOpen, kCreate, kRename, kUnlink, kMkdir, kRmdir, kLink, kSync, kExit };

// One file-system call of the run, its paths as the device sees them ("" when it has none).
struct Event {
    pid_t pid = 0;
    Call call = Call::kOpen;
    std::string path;  // what it opens, removes, makes, flushes; a rename's or link's source
    std::string path2; // a rename's or link's target

    // The name the call makes (a create, a directory, a rename's or link's target), else "".
    const std::string &Made() const
    {
        static const std::string none;
        return call == Call::kRename || call == Call::kLink    ? path2
               : call == Call::kCreate || call == Call::kMkdir ? path
                                                               : none;
    }
    bool Names(const std::string &p) const
    {
        auto under = [&p](const std::string &q) {
            return q == p || (q.size() > p.size() && q.compare(0, p.size(), p) == 0 && q[p.size()] == '/');
        };
        return under(path) || under(path2);
    }
    std::string Describe() const
    {
        static const char *const kNames[] = {"open",  "create", "rename", "unlink", "mkdir",
                                             "rmdir", "link",   "sync",   "exit"};
        return std::string(kNames[static_cast<int>(call)]) + " " + path +
               (path2.empty() ? "" : " -> " + path2);
    }
};

// What the gate does with a call.
enum class Verdict { kGo, kFail, kCut };

using Decide = std::function<Verdict(const Event &)>;

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

const std::vector<int> &GatedCalls()
{
    static const std::vector<int> calls = {
#ifdef __NR_open
        __NR_open,
#endif
#ifdef __NR_creat
        __NR_creat,
#endif
#ifdef __NR_rename
        __NR_rename,
#endif
#ifdef __NR_unlink
        __NR_unlink,
#endif
#ifdef __NR_mkdir
        __NR_mkdir,
#endif
#ifdef __NR_rmdir
        __NR_rmdir,
#endif
#ifdef __NR_link
        __NR_link,
#endif
#ifdef __NR_renameat
        __NR_renameat,
#endif
        __NR_openat,   __NR_openat2, __NR_renameat2, __NR_unlinkat,  __NR_mkdirat,
        __NR_linkat,   __NR_syncfs,  __NR_fsync,     __NR_fdatasync, __NR_exit_group,
    };
    return calls;
}

// In the run's child, before it becomes the binary: every gated call goes to the returned listener.
int InstallGateFilter()
{
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const std::vector<int> &calls = GatedCalls();
    for (size_t i = 0; i < calls.size(); ++i) {
        // Equal: jump to the notify at the end; else on to the next test.
        const auto toNotify = static_cast<uint8_t>(calls.size() - i);
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]), toNotify, 0));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
}

std::string ReadLink(const std::string &path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Reads the run's view of paths: strings from its memory, directories from its descriptors.
class Tracee {
  public:
    Tracee(pid_t pid, std::string root) : pid_(pid), root_(std::move(root))
    {
        mem_ = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~Tracee()
    {
        if (mem_ >= 0) {
            close(mem_);
        }
    }
    Tracee(const Tracee &) = delete;
    Tracee &operator=(const Tracee &) = delete;

    std::string String(uint64_t addr) const
    {
        std::string s;
        char buf[256];
        while (mem_ >= 0 && s.size() < 8192) {
            const ssize_t n = pread(mem_, buf, sizeof buf, static_cast<off_t>(addr + s.size()));
            if (n <= 0) {
                break;
            }
            const void *nul = memchr(buf, '\0', static_cast<size_t>(n));
            if (nul != nullptr) {
                s.append(buf, static_cast<size_t>(static_cast<const char *>(nul) - buf));
                return s;
            }
            s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }
    uint64_t U64(uint64_t addr) const
    {
        uint64_t v = 0;
        return mem_ >= 0 && pread(mem_, &v, sizeof v, static_cast<off_t>(addr)) == sizeof v ? v : 0;
    }
    // The device path of descriptor fd (AT_FDCWD: the working directory).
    std::string FdPath(int64_t fd) const
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        return Device(ReadLink(static_cast<int32_t>(fd) == AT_FDCWD ? proc + "/cwd"
                                                                    : proc + "/fd/" + std::to_string(fd)));
    }
    std::string At(int64_t dirfd, uint64_t addr) const
    {
        const std::string p = String(addr);
        if (!p.empty() && p[0] == '/') {
            return Clean(p);
        }
        return Clean(FdPath(dirfd) + "/" + p);
    }

  private:
    // A host path of the run's files as its own root sees it.
    std::string Device(const std::string &host) const
    {
        if (host.compare(0, root_.size(), root_) == 0) {
            const std::string rest = host.substr(root_.size());
            return rest.empty() ? "/" : rest;
        }
        return host;
    }
    static std::string Clean(const std::string &p)
    {
        std::vector<std::string> parts;
        std::istringstream in(p);
        for (std::string part; std::getline(in, part, '/');) {
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
                continue;
            }
            parts.push_back(part);
        }
        std::string out;
        for (const std::string &part : parts) {
            out += "/" + part;
        }
        return out.empty() ? "/" : out;
    }

    pid_t pid_;
    std::string root_;
    int mem_ = -1;
};

Event Decode(const seccomp_notif &req, const std::string &root)
{
    Event ev;
    ev.pid = static_cast<pid_t>(req.pid);
    const Tracee t(ev.pid, root);
    const auto *a = req.data.args;
    const int nr = req.data.nr;
    const int64_t cwd = AT_FDCWD;
    auto openFlags = [&ev](uint64_t flags) {
        ev.call = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? Call::kCreate : Call::kOpen;
    };
    switch (nr) {
#ifdef __NR_open
    case __NR_open:
        ev.path = t.At(cwd, a[0]);
        openFlags(a[1]);
        break;
#endif
#ifdef __NR_creat
    case __NR_creat:
        ev.path = t.At(cwd, a[0]);
        ev.call = Call::kCreate;
        break;
#endif
    case __NR_openat:
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        openFlags(a[2]);
        break;
    case __NR_openat2:
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        openFlags(t.U64(a[2]));
        break;
#ifdef __NR_rename
    case __NR_rename:
        ev.call = Call::kRename;
        ev.path = t.At(cwd, a[0]);
        ev.path2 = t.At(cwd, a[1]);
        break;
#endif
#ifdef __NR_renameat
    case __NR_renameat:
#endif
    case __NR_renameat2:
        ev.call = Call::kRename;
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        ev.path2 = t.At(static_cast<int64_t>(a[2]), a[3]);
        break;
#ifdef __NR_unlink
    case __NR_unlink:
        ev.call = Call::kUnlink;
        ev.path = t.At(cwd, a[0]);
        break;
#endif
    case __NR_unlinkat:
        ev.call = (a[2] & AT_REMOVEDIR) != 0 ? Call::kRmdir : Call::kUnlink;
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        break;
#ifdef __NR_rmdir
    case __NR_rmdir:
        ev.call = Call::kRmdir;
        ev.path = t.At(cwd, a[0]);
        break;
#endif
#ifdef __NR_mkdir
    case __NR_mkdir:
        ev.call = Call::kMkdir;
        ev.path = t.At(cwd, a[0]);
        break;
#endif
    case __NR_mkdirat:
        ev.call = Call::kMkdir;
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        break;
#ifdef __NR_link
    case __NR_link:
        ev.call = Call::kLink;
        ev.path = t.At(cwd, a[0]);
        ev.path2 = t.At(cwd, a[1]);
        break;
#endif
    case __NR_linkat:
        ev.call = Call::kLink;
        ev.path = t.At(static_cast<int64_t>(a[0]), a[1]);
        ev.path2 = t.At(static_cast<int64_t>(a[2]), a[3]);
        break;
    case __NR_syncfs:
    case __NR_fsync:
    case __NR_fdatasync:
        ev.call = Call::kSync;
        ev.path = t.FdPath(static_cast<int64_t>(a[0]));
        if (nr != __NR_syncfs) {
            ev.path2 = "(file)"; // a flush of one file, not of the file system
        }
        break;
    default:
        ev.call = Call::kExit;
        break;
    }
    return ev;
}

ino_t MountNamespace(pid_t pid)
{
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) == 0 ? st.st_ino : 0;
}

// SIGKILL to every process of the run: those in its own mount namespace, wherever they hang.
void CutRun(ino_t ns)
{
    for (int round = 0; round < 50; ++round) {
        int found = 0;
        DIR *proc = opendir("/proc");
        while (dirent *e = proc != nullptr ? readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid > 0 && pid != getpid() && MountNamespace(pid) == ns) {
                kill(pid, SIGKILL);
                ++found;
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
        if (found == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Answers the run's gated calls until the last process holding the filter is gone.
void Supervise(int sock, const std::string &root, const Decide &decide)
{
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(sock, &msg, 0) != 1 || CMSG_FIRSTHDR(&msg) == nullptr) {
        return;
    }
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof listener);
    ino_t ns = 0;
    int nsPin = -1;
    seccomp_notif_sizes sizes{};
    syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<char> reqBuf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> respBuf(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    (void)send(sock, "g", 1, MSG_NOSIGNAL); // the child may become the binary
    for (;;) {
        pollfd pfd{listener, POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((pfd.revents & POLLIN) == 0) {
            break; // every process of the run is gone
        }
        std::fill(reqBuf.begin(), reqBuf.end(), 0);
        auto *req = reinterpret_cast<seccomp_notif *>(reqBuf.data());
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
            continue;
        }
        if (ns == 0) {
            ns = MountNamespace(static_cast<pid_t>(req->pid));
            // Held open until the run is supervised: a namespace whose last process died could
            // otherwise free its number for another test's new namespace, whose processes a later
            // round of the cut would then kill.
            nsPin = open(("/proc/" + std::to_string(req->pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        }
        const Event ev = Decode(*req, root);
        const Verdict v = decide(ev);
        if (v == Verdict::kCut) {
            CutRun(ns);
            continue;
        }
        std::fill(respBuf.begin(), respBuf.end(), 0);
        auto *resp = reinterpret_cast<seccomp_notif_resp *>(respBuf.data());
        resp->id = req->id;
        if (v == Verdict::kFail) {
            resp->error = -EIO;
        } else {
            resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
    }
    if (nsPin >= 0) {
        close(nsPin);
    }
    close(listener);
}

// Runs the binary with `argv` (argv[0] its path in the patch), every gated call of the run going through
// `decide`.
sandbox::Result GatedRun(sandbox::Device &dev, const std::vector<std::string> &argv, const Decide &decide)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return {};
    }
    const int bin = open(MENDRUN_BINARY, O_RDONLY | O_CLOEXEC);
    std::thread supervisor(Supervise, sv[0], dev.root_dir(), std::cref(decide));
    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    const int child = sv[1];
    const sandbox::Result r = dev.run(
        [&argv, bin, child] {
            std::vector<std::string> args = argv;
            std::vector<char *> cargv;
            for (std::string &a : args) {
                cargv.push_back(a.data());
            }
            cargv.push_back(nullptr);
            std::vector<std::string> env = sandbox::default_env();
            std::vector<char *> cenv;
            for (std::string &e : env) {
                cenv.push_back(e.data());
            }
            cenv.push_back(nullptr);
            const int listener = InstallGateFilter();
            if (listener < 0) {
                return 120;
            }
            char byte = 'l';
            iovec iov{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cm), &listener, sizeof listener);
            if (sendmsg(child, &msg, 0) != 1 || read(child, &byte, 1) != 1) {
                return 121;
            }
            close(listener);
            fexecve(bin, cargv.data(), cenv.data());
            return 122;
        },
        options);
    close(sv[1]);
    supervisor.join();
    close(sv[0]);
    close(bin);
    return r;
}

// Makes the file system at device path `mountPoint` read-only (or writable again) from inside
// the mount namespace of process `pid`: the whole file system, as ext4 does on an error.
bool Remount(pid_t pid, const char *mountPoint, bool readOnly)
{
    const int ns = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    const int root =
        open(("/proc/" + std::to_string(pid) + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ns < 0 || root < 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (setns(ns, CLONE_NEWNS) != 0 || fchdir(root) != 0 || chroot(".") != 0 ||
            mount("none", mountPoint, nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) != 0) {
            _exit(1);
        }
        _exit(0);
    }
    close(ns);
    close(root);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- The device and its patch -------------------------------------------------------------------

struct Layout {
    const char *name;
    bool otherFs;        // the patch directory on a file system of its own, else on the volume
    mode_t rootMode;     // of the volume's root
    bool inRoot = false; // the patch unpacked into the volume's root itself
};

const Layout kOnVolume{"patch on the volume, root 0755", false, 0755};
const Layout kOnVolumeShared{"patch on the volume, root 1777", false, 01777};
const Layout kElsewhere{"patch on another file system, root 0755", true, 0755};
const Layout kElsewhereShared{"patch on another file system, root 1777", true, 01777};
const Layout kInRoot{"patch in the volume's root, root 0755", false, 0755, true};

std::string PatchDir(const Layout &l)
{
    return l.inRoot ? std::string(kVolume) : std::string(l.otherFs ? kOtherFs : kVolume) + "/upd@te";
}

std::string PatchFs(const Layout &l)
{
    return l.otherFs ? kOtherFs : kVolume;
}

// A payload: its name in the patch, its name on the volume, and its files (relative path, bytes).
struct Payload {
    std::string inPatch;
    std::string onVolume;
    std::map<std::string, std::string> files; // "" for a single file
    mode_t mode = 0644;
};

std::string Text(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

std::string Bytes(size_t size, int seed)
{
    std::string s;
    for (size_t i = 0; s.size() < size; ++i) {
        s += "payload " + std::to_string(seed) + " line " + std::to_string(i) + "\n";
    }
    s.resize(size);
    return s;
}

const std::string &System()
{
    static const std::string s = Bytes(96 << 10, 1);
    return s;
}

// The payloads besides the archive, as the patch carries them.
const std::vector<Payload> &Payloads()
{
    static const std::vector<Payload> p = {
        {"packages",
         "VexaUpgradePackages",
         {{"a.spk", Bytes(9000, 2)}, {"b.spk", Bytes(5000, 3)}, {"sub/c.spk", Bytes(7000, 4)}}},
        {"indexdb.txz", "VexaUpgradeIndexdb.txz", {{"", Bytes(12000, 5)}}},
        {"vexahdpack_img.txz", "VexaUpgradeVexahdpackImg.txz", {{"", Bytes(8000, 6)}}},
        {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", {{"", "#!/bin/sh\n# firmware tool\nexit 0\n"}}, 0755},
    };
    return p;
}

struct Device {
    Layout layout;
    bool decompressed; // run with -x; else the volume lacks the room and the archive is moved
    std::string archive;
    std::vector<uint8_t> chip; // the flash the update writes
};

void Stage(sandbox::Device &dev, const flashsim::FlashSim &sim, Device *pDev)
{
    const Layout &l = pDev->layout;
    e2e::BindSimulatedFlash(dev, sim);
    InstallFakeCksum(dev);
    // 6 MiB: the patch and the flash backups fit, the archive decompressed does not fit the
    // reserve the run keeps beyond the four extraction sizes: without -x it is moved.
    dev.volume(kVolume, 6 << 20);
    if (l.otherFs) {
        dev.volume(kOtherFs, 6 << 20);
    }
    dev.dir(kVolume, l.rootMode);
    const std::string patch = PatchDir(l);
    const flashsim::ChipLayout layout = e2e::SmallLayout();
    dev.dir("/var/log")
        .dir("/initrd")
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"no\"\n")
        .file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                       "productversion=\"6.1\"\nbuildnumber=\"7400\"\n")
        .file(patch + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"96\"\n"
              "packageextractsize=\"30\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n")
        .file(patch + "/RedBoot.msys", Text(layout.parts[0].contents))
        .file(patch + "/zImage", Text(e2e::Pattern(120 << 10, 9)))
        .file(patch + "/rd.bin", Text(e2e::Pattern(70 << 10, 7)));
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid'\n";
    dev.tool(sfdisk);
    pDev->archive = sandbox::xz_of(dev.scratch_dir(), System());
    dev.file(patch + "/hda1.tgz", pDev->archive);
    for (const Payload &p : Payloads()) {
        for (const auto &[rel, bytes] : p.files) {
            dev.file(patch + "/" + p.inPatch + (rel.empty() ? "" : "/" + rel), bytes, p.mode);
        }
    }
}

std::vector<std::string> Argv(const Device &d)
{
    std::vector<std::string> argv = {PatchDir(d.layout) + "/mendrun"};
    if (d.decompressed) {
        argv.push_back("-x");
    }
    return argv;
}

// ---- What the rule asks --------------------------------------------------------------------------

// The tree at device path `path`: relative path -> bytes ("" for a file at the path itself);
// directories as "<rel>/" with "(dir)"; a link as "(link)".
std::map<std::string, std::string> Tree(const sandbox::Device &dev, const std::string &path)
{
    std::map<std::string, std::string> tree;
    if (!dev.exists(path)) {
        return tree;
    }
    const mode_t mode = dev.mode(path);
    if (S_ISREG(mode)) {
        tree[""] = dev.read(path);
        return tree;
    }
    if (!S_ISDIR(mode)) {
        tree[""] = "(not a file nor a directory)";
        return tree;
    }
    std::vector<std::pair<std::string, std::string>> todo = {{path, ""}};
    while (!todo.empty()) {
        const auto [dir, rel] = todo.back();
        todo.pop_back();
        for (const std::string &name : dev.names(dir)) {
            const std::string child = dir + "/" + name;
            const std::string childRel = rel.empty() ? name : rel + "/" + name;
            const mode_t m = dev.mode(child);
            if (S_ISDIR(m)) {
                tree[childRel + "/"] = "(dir)";
                todo.push_back({child, childRel});
            } else if (S_ISREG(m)) {
                tree[childRel] = dev.read(child);
            } else {
                tree[childRel] = "(other)";
            }
        }
    }
    return tree;
}

std::map<std::string, std::string> Whole(const Payload &p)
{
    std::map<std::string, std::string> tree = p.files;
    for (const auto &[rel, bytes] : p.files) {
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
            tree[rel.substr(0, slash) + "/"] = "(dir)";
        }
    }
    return tree;
}

// Where a payload is whole: in the patch, on the volume. A name that holds anything else (half,
// nested, empty) is a failure added here.
struct Where {
    bool patch = false;
    bool volume = false;
};

Where Check(const sandbox::Device &dev, const Device &d, const Payload &p)
{
    const std::string inPatch = PatchDir(d.layout) + "/" + p.inPatch;
    const std::string onVolume = std::string(kVolume) + "/" + p.onVolume;
    const std::map<std::string, std::string> whole = Whole(p);
    Where w;
    for (const auto &[path, pWhole] : {std::pair{inPatch, &w.patch}, std::pair{onVolume, &w.volume}}) {
        const std::map<std::string, std::string> tree = Tree(dev, path);
        if (tree.empty() && !dev.exists(path)) {
            continue;
        }
        *pWhole = tree == whole;
        EXPECT_TRUE(*pWhole) << path << " holds something else than the payload: "
                             << ::testing::PrintToString(tree).substr(0, 400);
    }
    return w;
}

std::vector<Payload> AllPayloads(const Device &d)
{
    std::vector<Payload> all = Payloads();
    all.insert(all.begin(), Payload{"hda1.tgz", "VexaUpgrade.tar.gz", {{"", d.archive}}});
    return all;
}

// Names a run keeps to itself begin with a dot. Once a run ended of itself, none of them in the
// patch directory or the volume's root holds a payload or a piece of one (a file named as a
// payload, or bytes that begin one): what a cut run left there is gone with the next run. What
// else a run keeps there under such a name (a record of its moves) is its own affair.
void ExpectNoPrivateNames(const sandbox::Device &dev, const Device &d)
{
    std::vector<std::string> names;
    std::vector<std::string> contents = {System()};
    for (const Payload &p : AllPayloads(d)) {
        names.push_back(p.inPatch);
        names.push_back(p.onVolume);
        for (const auto &[rel, bytes] : p.files) {
            names.push_back(rel.substr(rel.rfind('/') + 1));
            contents.push_back(bytes);
        }
    }
    names.push_back("VexaUpgrade.tar");
    for (const std::string &dir : {std::string(kVolume), PatchDir(d.layout)}) {
        for (const std::string &name : dev.names(dir)) {
            if (name[0] != '.') {
                continue;
            }
            for (const auto &[rel, bytes] : Tree(dev, dir + "/" + name)) {
                const std::string base = rel.empty() ? name : rel.substr(rel.rfind('/', rel.size() - 2) + 1);
                bool piece =
                    std::find(names.begin(), names.end(), base) != names.end() ||
                    std::find(names.begin(), names.end(), base.substr(0, base.size() - 1)) != names.end();
                for (const std::string &c : contents) {
                    piece = piece || (!bytes.empty() && c.compare(0, bytes.size(), bytes) == 0);
                }
                EXPECT_FALSE(piece) << dir << "/" << name << "/" << rel << " left behind";
            }
        }
    }
}

// The volume's checksum line pins its archive: the cksum line of its bytes, the quick check.
void ExpectLineAgrees(const sandbox::Device &dev, const std::string &name, const std::string &bytes)
{
    const std::string list = std::string(kVolume) + "/checksum.vexa";
    ASSERT_TRUE(dev.exists(list)) << "no checksum line for " << name;
    std::istringstream in(dev.read(list));
    std::string crc, size, file;
    int64_t end = 0;
    int sum = 0;
    in >> crc >> size >> file >> end >> sum;
    EXPECT_EQ(crc + " " + size + " " + file + "\n", FakeCksumLine(bytes, name)) << dev.read(list);
    const int64_t pos = end - static_cast<int64_t>(bytes.size());
    int expect = 0;
    for (int64_t k = 0; k < 4 && pos >= 0 && pos + k < static_cast<int64_t>(bytes.size()); ++k) {
        expect += static_cast<unsigned char>(bytes[static_cast<size_t>(pos + k)]);
    }
    EXPECT_TRUE(pos >= 0 && pos < static_cast<int64_t>(bytes.size()) && sum == expect) << dev.read(list);
}

// After any run, and after a cut: each payload whole in the patch, on the volume, or both. The
// decompressed archive's "VexaUpgrade.tar" is whole or absent, its "hda1.tgz" stays in the patch.
void ExpectEveryPayloadWhole(const sandbox::Device &dev, const Device &d, bool patchWhole)
{
    for (const Payload &p : AllPayloads(d)) {
        SCOPED_TRACE(p.inPatch);
        const Where w = Check(dev, d, p);
        EXPECT_TRUE(w.patch || w.volume) << p.inPatch << " is lost";
        if (patchWhole) {
            EXPECT_TRUE(w.patch) << p.inPatch << " is not back in the patch";
        }
    }
    const std::string tar = std::string(kVolume) + "/VexaUpgrade.tar";
    if (dev.exists(tar)) {
        EXPECT_TRUE(S_ISREG(dev.mode(tar)) && dev.read(tar) == System()) << "a half VexaUpgrade.tar";
    }
}

// A completed update: the archive and every payload on the volume with a line that verifies the
// archive, nothing of them left in the patch but a decompressed archive's "hda1.tgz".
void ExpectPlaced(const sandbox::Device &dev, const Device &d)
{
    for (const Payload &p : AllPayloads(d)) {
        SCOPED_TRACE(p.inPatch);
        const Where w = Check(dev, d, p);
        if (p.inPatch == "hda1.tgz" && d.decompressed) {
            EXPECT_TRUE(w.patch);
            continue;
        }
        EXPECT_TRUE(w.volume) << p.onVolume << " not placed";
        // In the volume's root the firmware tool's two names are one.
        if (PatchDir(d.layout) + "/" + p.inPatch != std::string(kVolume) + "/" + p.onVolume) {
            EXPECT_FALSE(w.patch) << p.inPatch << " still in the patch";
        }
    }
    if (d.decompressed) {
        const std::string tar = std::string(kVolume) + "/VexaUpgrade.tar";
        EXPECT_TRUE(dev.exists(tar) && dev.read(tar) == System());
        ExpectLineAgrees(dev, "VexaUpgrade.tar", System());
    } else {
        ExpectLineAgrees(dev, "VexaUpgrade.tar.gz", d.archive);
    }
    ExpectNoPrivateNames(dev, d);
}

void ExpectCompleted(const sandbox::Result &r)
{
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr(kDone)));
}

void ExpectFailed(const sandbox::Result &r)
{
    EXPECT_TRUE(r.exited_with(26)) << r.describe();
    EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr(kDone))));
}

// Gives the room back and the volume its writes, as after the operator freed space or a restart.
void Recover(sandbox::Device &dev, const Device &d)
{
    const sandbox::Result r =
        dev.run([] { return mount("none", kVolume, nullptr, MS_REMOUNT, nullptr) == 0 ? 0 : 1; });
    EXPECT_TRUE(r.exited_with(0)) << "remount the volume writable: " << r.describe();
    for (const std::string &fs : {std::string(kVolume), PatchFs(d.layout)}) {
        const std::string filler = fs + "/" + kFiller;
        if (dev.exists(filler)) {
            unlink(dev.host_path(filler).c_str());
        }
    }
}

// ---- Where the gate acts ---------------------------------------------------------------------------

// Tracks the run through its calls: the post-actions begin with the progress line 'C'; the sync of
// the volume ends the placing.
class Tracker {
  public:
    Tracker(const sandbox::Device &dev, const Device &d) : dev_(dev), d_(d) {}

    // Notes the call; true while the post-actions run (from their first call on the volume or the
    // patch's payloads).
    bool Post(const Event &ev)
    {
        if (!post_ &&
            (ev.path.compare(0, std::strlen(kVolume), kVolume) == 0 || ev.Names(PatchDir(d_.layout)))) {
            const std::string progress = "/tmp/update.progress";
            post_ = dev_.exists(progress) && dev_.read(progress).compare(0, 2, "C:") == 0;
        }
        if (post_ && trace_.size() < 20000 && (ev.Names(kVolume) || ev.Names(PatchFs(d_.layout)))) {
            trace_ += ev.Describe() + "\n";
        }
        return post_;
    }
    // The sync of the volume that ends the placing: of the file system, through its root (a move
    // may flush its own copy through a directory of its own first).
    bool VolumeSync(const Event &ev) const
    {
        return ev.call == Call::kSync && ev.path2.empty() && ev.path == kVolume;
    }
    std::string Trace() const { return trace_; }

  private:
    const sandbox::Device &dev_;
    const Device &d_;
    bool post_ = false;
    std::string trace_;
};

// The failures of the table: where the world fails the run.
enum class Failure {
    kFullAtDecompression, // the volume full when the archive's decompression starts
    kFullAtArchiveMove,   // ... when the archive's move starts
    kFullAtPackages,      // ... when a payload's move starts
    kFullAtIndex,
    kFullAtImage,
    kFullAtTool,
    kFullAtLine,        // ... when the archive's checksum line is written
    kPatchFullAtRecord, // the patch's file system full when the first move's record is made
    kSyncFails,         // the volume's sync fails
    kPatchFullAtBack,   // the sync fails and the patch's file system has no room for the move back
    kReadOnlyAtSync,    // the sync fails and the volume is read-only from then on
};

const char *Name(Failure f)
{
    switch (f) {
    case Failure::kFullAtDecompression:
        return "volume full at the decompression";
    case Failure::kFullAtArchiveMove:
        return "volume full at the archive move";
    case Failure::kFullAtPackages:
        return "volume full at the packages move";
    case Failure::kFullAtIndex:
        return "volume full at the index move";
    case Failure::kFullAtImage:
        return "volume full at the firmware image move";
    case Failure::kFullAtTool:
        return "volume full at the firmware tool move";
    case Failure::kFullAtLine:
        return "volume full at the checksum line";
    case Failure::kPatchFullAtRecord:
        return "the patch's file system full at the first record";
    case Failure::kSyncFails:
        return "the sync fails";
    case Failure::kPatchFullAtBack:
        return "the patch's file system full at the move back";
    case Failure::kReadOnlyAtSync:
        return "the volume read-only at the sync";
    }
    return "";
}

// The patch's name of what a move-out failure is about ("" for the others).
std::string Source(Failure f)
{
    switch (f) {
    case Failure::kFullAtDecompression:
    case Failure::kFullAtArchiveMove:
        return "hda1.tgz";
    case Failure::kFullAtPackages:
        return "packages";
    case Failure::kFullAtIndex:
        return "indexdb.txz";
    case Failure::kFullAtImage:
        return "vexahdpack_img.txz";
    case Failure::kFullAtTool:
        return "sas_fw_upgrade_tool";
    default:
        return "";
    }
}

// The injection: uses up a file system's room at the start of a step, fails the volume's sync.
class Inject {
  public:
    Inject(sandbox::Device &dev, const Device &d, Failure f) : dev_(dev), d_(d), f_(f), track_(dev, d) {}

    Verdict operator()(const Event &ev)
    {
        if (!track_.Post(ev)) {
            return Verdict::kGo;
        }
        const std::string source = Source(f_);
        if (!done_ && !source.empty() && ev.Names(PatchDir(d_.layout) + "/" + source)) {
            done_ = Fill(kVolume);
        }
        if (!done_ && f_ == Failure::kFullAtLine && ev.call != Call::kOpen &&
            ev.path.compare(0, std::strlen(kVolume) + 1, std::string(kVolume) + "/") == 0 &&
            ev.path.find('/', std::strlen(kVolume) + 1) == std::string::npos &&
            ev.path.find("checksum.vexa") != std::string::npos) {
            done_ = Fill(kVolume);
        }
        // The record of moves is the only thing a move writes into the patch's directory.
        if (!done_ && f_ == Failure::kPatchFullAtRecord &&
            ev.Names(PatchDir(d_.layout) + "/.mendrun-moved")) {
            done_ = Fill(PatchFs(d_.layout));
        }
        if (track_.VolumeSync(ev) && (f_ == Failure::kSyncFails || f_ == Failure::kPatchFullAtBack ||
                                      f_ == Failure::kReadOnlyAtSync)) {
            if (!done_) {
                done_ = f_ == Failure::kSyncFails ||
                        (f_ == Failure::kPatchFullAtBack && Fill(PatchFs(d_.layout))) ||
                        (f_ == Failure::kReadOnlyAtSync && Remount(ev.pid, kVolume, true));
            }
            return Verdict::kFail;
        }
        return Verdict::kGo;
    }
    bool Done() const { return done_; }
    std::string Trace() const { return track_.Trace(); }

  private:
    bool Fill(const std::string &fs) { return sandbox::use_up_room(dev_.host_path(fs + "/" + kFiller)); }

    sandbox::Device &dev_;
    const Device &d_;
    Failure f_;
    Tracker track_;
    bool done_ = false;
};

bool Available(std::string *pWhy)
{
    if (kAuditArch == 0) {
        *pWhy = "no seccomp gate for this architecture";
        return false;
    }
    *pWhy = flashsim::FlashSim::Unavailable();
    return pWhy->empty();
}

// ---- The failure table --------------------------------------------------------------------------

struct FailureRow {
    Layout layout;
    bool decompressed;
    Failure failure;
    int code; // of the failing run
};

std::string RowName(const Layout &l, bool decompressed, const std::string &what)
{
    std::string s = std::string(l.name) + (decompressed ? ", decompressed, " : ", moved, ") + what;
    for (char &c : s) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return s;
}

void PrintTo(const FailureRow &row, std::ostream *os)
{
    *os << RowName(row.layout, row.decompressed, Name(row.failure));
}

class PayloadRuleFailure : public ::testing::TestWithParam<FailureRow> {};

// Each failure once the flash is written: after the run, every payload whole in the patch, on the
// volume or both (a failed run: back in the patch, byte for byte); a failed payload move leaves
// nothing at the product's name; the retry with room again completes with everything placed.
TEST_P(PayloadRuleFailure, EveryPayloadWholeAfterTheRunAndTheRetry)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const FailureRow &row = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{row.layout, row.decompressed, {}, {}};
    Stage(dev, sim, &d);
    dev.file(std::string(kVolume) + "/checksum.vexa", "an earlier run's line\n");

    Inject inject(dev, d, row.failure);
    const sandbox::Result r = GatedRun(dev, Argv(d), std::ref(inject));
    ASSERT_TRUE(inject.Done()) << "the failure was not injected; " << r.describe();
    if (row.code == 0) {
        ExpectCompleted(r);
    } else {
        ExpectFailed(r);
    }
    // A failed run gives the patch back whole, but where nothing can move: on a read-only volume
    // a patch on it keeps what it had, and a patch without room gets back what fits, the rest
    // staying whole on the volume.
    const bool stuck = (row.failure == Failure::kReadOnlyAtSync && !row.layout.otherFs) ||
                       row.failure == Failure::kPatchFullAtBack;
    // Nothing leaves the patch without its record: a run that goes on leaves every payload in the
    // patch, and across file systems a copy of each whole at its name on the volume.
    ExpectEveryPayloadWhole(dev, d, (row.code != 0 && !stuck) || row.failure == Failure::kPatchFullAtRecord);
    if (row.code == 0 && row.failure == Failure::kPatchFullAtRecord) {
        for (const Payload &p : AllPayloads(d)) {
            if (p.inPatch != "hda1.tgz" || !d.decompressed) {
                EXPECT_TRUE(Check(dev, d, p).volume) << p.onVolume << " not placed";
            }
        }
        ExpectLineAgrees(dev, d.decompressed ? "VexaUpgrade.tar" : "VexaUpgrade.tar.gz",
                         d.decompressed ? System() : d.archive);
        // A run after it that fails (with room for the flash's backups in the patch again): the
        // patch stays whole.
        Recover(dev, d);
        Inject failing(dev, d, Failure::kSyncFails);
        const sandbox::Result again = GatedRun(dev, Argv(d), std::ref(failing));
        ExpectFailed(again);
        ExpectEveryPayloadWhole(dev, d, true);
    }
    if (row.code != 0 && row.failure == Failure::kFullAtLine) {
        EXPECT_EQ(dev.read(std::string(kVolume) + "/checksum.vexa"), "an earlier run's line\n");
    }
    if (row.failure != Failure::kReadOnlyAtSync) {
        ExpectNoPrivateNames(dev, d);
    }

    Recover(dev, d);
    const sandbox::Result retry = dev.exec_host(MENDRUN_BINARY, Argv(d));
    ExpectCompleted(retry);
    ExpectPlaced(dev, d);
    if (HasFailure()) {
        std::cout << "the failing run's calls on the volume and the patch in its post-actions:\n"
                  << inject.Trace();
    }
}

// The cross product has 80 rows; these are the ones that differ. On the volume's own file system
// every move is one rename, which no full volume fails: there the archive's steps, the line, the
// sync and its undo. Across file systems every move is a copy: every step, the payload moves in
// one archive mode (they do not depend on it).
std::vector<FailureRow> FailureRows()
{
    using F = Failure;
    const bool dec = true;
    const bool mov = false;
    return {
        {kOnVolume, dec, F::kFullAtDecompression, 26},
        {kOnVolume, dec, F::kSyncFails, 26},
        {kOnVolume, mov, F::kFullAtArchiveMove, 26},
        {kOnVolume, mov, F::kFullAtLine, 26},
        {kOnVolume, mov, F::kSyncFails, 26},
        {kOnVolume, mov, F::kReadOnlyAtSync, 26},
        {kOnVolumeShared, dec, F::kFullAtLine, 26},
        {kOnVolumeShared, mov, F::kFullAtPackages, 0},
        {kOnVolumeShared, mov, F::kSyncFails, 26},
        {kOnVolumeShared, mov, F::kReadOnlyAtSync, 26},
        {kOnVolumeShared, mov, F::kPatchFullAtRecord, 26},
        {kElsewhere, dec, F::kFullAtDecompression, 26},
        {kElsewhere, dec, F::kSyncFails, 26},
        {kElsewhere, dec, F::kReadOnlyAtSync, 26},
        {kElsewhere, mov, F::kFullAtArchiveMove, 26},
        {kElsewhere, mov, F::kFullAtPackages, 0},
        {kElsewhere, mov, F::kFullAtIndex, 0},
        {kElsewhere, mov, F::kFullAtImage, 0},
        {kElsewhere, mov, F::kFullAtTool, 0},
        {kElsewhere, mov, F::kFullAtLine, 26},
        {kElsewhere, mov, F::kSyncFails, 26},
        {kElsewhere, mov, F::kPatchFullAtBack, 26},
        {kElsewhere, mov, F::kReadOnlyAtSync, 26},
        {kElsewhere, mov, F::kPatchFullAtRecord, 0},
        {kElsewhere, dec, F::kPatchFullAtRecord, 0},
        {kElsewhereShared, dec, F::kFullAtDecompression, 26},
        {kElsewhereShared, mov, F::kFullAtArchiveMove, 26},
        {kElsewhereShared, mov, F::kFullAtPackages, 0},
        {kElsewhereShared, mov, F::kFullAtIndex, 0},
        {kElsewhereShared, mov, F::kSyncFails, 26},
        {kElsewhereShared, mov, F::kPatchFullAtBack, 26},
        {kElsewhereShared, mov, F::kReadOnlyAtSync, 26},
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRuleFailure, ::testing::ValuesIn(FailureRows()),
                         [](const ::testing::TestParamInfo<FailureRow> &row) {
                             return RowName(row.param.layout, row.param.decompressed,
                                            Name(row.param.failure));
                         });

// ---- A completed patch run again ------------------------------------------------------------------

// Where a run of a patch that already completed fails.
enum class Again {
    kSyncFails,  // the volume's sync
    kLineFails,  // the archive's checksum line (the volume full when it is written)
    kFlashFails, // the raw flash (its patching), rolled back
};

const char *Name(Again a)
{
    switch (a) {
    case Again::kSyncFails:
        return "run again, the sync fails";
    case Again::kLineFails:
        return "run again, the volume full at the checksum line";
    case Again::kFlashFails:
        return "run again, the raw flash fails";
    }
    return "";
}

struct AgainRow {
    Layout layout;
    bool decompressed;
    Again failure;
};

void PrintTo(const AgainRow &row, std::ostream *os)
{
    *os << RowName(row.layout, row.decompressed, Name(row.failure));
}

class PayloadRuleRunAgain : public ::testing::TestWithParam<AgainRow> {};

// The same patch run again after it completed (before the reboot, or a retry whose cut fell after
// the success): its payloads, and a moved archive, stand only on the volume. A run that fails then
// gives them back to the patch, byte for byte, by the record the completed run kept; the next
// clean run places them again, with a line that pins the archive.
TEST_P(PayloadRuleRunAgain, AFailingRunPutsTheCompletedRunsPayloadsBack)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const AgainRow &row = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{row.layout, row.decompressed, {}, {}};
    Stage(dev, sim, &d);
    ExpectCompleted(dev.exec_host(MENDRUN_BINARY, Argv(d)));
    ExpectPlaced(dev, d);

    if (row.failure == Again::kFlashFails) {
        // The kernel partition's window, set for its patching (the first request sets it back to
        // its record): the patching ends there, and the run rolls back.
        ASSERT_TRUE(sim.Control("fail request mtd1 SETGEOMETRY 5 1 1\n"));
        const sandbox::Result r = dev.exec_host(MENDRUN_BINARY, Argv(d));
        EXPECT_TRUE(r.exited_with(20)) << r.describe();
        EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr(kDone))));
        EXPECT_THAT(sim.Log(), HasSubstr("(injected)"));
    } else {
        Inject inject(dev, d, row.failure == Again::kSyncFails ? Failure::kSyncFails : Failure::kFullAtLine);
        const sandbox::Result r = GatedRun(dev, Argv(d), std::ref(inject));
        ASSERT_TRUE(inject.Done()) << "the failure was not injected; " << r.describe();
        ExpectFailed(r);
    }
    ExpectEveryPayloadWhole(dev, d, true);
    ExpectNoPrivateNames(dev, d);

    Recover(dev, d);
    ExpectCompleted(dev.exec_host(MENDRUN_BINARY, Argv(d)));
    ExpectPlaced(dev, d);
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRuleRunAgain,
                         ::testing::Values(AgainRow{kOnVolume, false, Again::kSyncFails},
                                           AgainRow{kOnVolume, false, Again::kLineFails},
                                           AgainRow{kOnVolume, false, Again::kFlashFails},
                                           AgainRow{kOnVolume, true, Again::kSyncFails},
                                           AgainRow{kOnVolume, true, Again::kLineFails},
                                           AgainRow{kOnVolume, true, Again::kFlashFails},
                                           AgainRow{kElsewhere, false, Again::kSyncFails},
                                           AgainRow{kElsewhere, false, Again::kLineFails},
                                           AgainRow{kElsewhere, false, Again::kFlashFails}),
                         [](const ::testing::TestParamInfo<AgainRow> &row) {
                             return RowName(row.param.layout, row.param.decompressed,
                                            Name(row.param.failure));
                         });

// ---- A patch as its packer made it ----------------------------------------------------------------

// How the patch reached the device, or how the run is started: a build user's tarball unpacked by
// root keeps the build user's owner; one made under umask 002 keeps group write, whoever owns it;
// anyone may give a file a second name elsewhere on its file system; the run inherits the umask of
// whatever starts it.
enum class Packed {
    kBuildUsersOwner, // every payload (a tree: every folder and file) owned by uid 1000
    kGroupMayWrite,   // every payload group-writable, root's own
    kSecondName,      // "hda1.tgz" and "indexdb.txz" with a second name elsewhere on their file system
    kUmask002,        // the run started under umask 002
    kUmask0,          // the run started under umask 0
};

const char *Name(Packed p)
{
    switch (p) {
    case Packed::kBuildUsersOwner:
        return "payloads owned by uid 1000";
    case Packed::kGroupMayWrite:
        return "payloads group-writable";
    case Packed::kSecondName:
        return "hda1 and the index with a second name";
    case Packed::kUmask002:
        return "run under umask 002";
    case Packed::kUmask0:
        return "run under umask 0";
    }
    return "";
}

struct PackedRow {
    Layout layout;
    bool decompressed;
    Packed packed;
};

void PrintTo(const PackedRow &row, std::ostream *os)
{
    *os << RowName(row.layout, row.decompressed, Name(row.packed));
}

// Gives the payloads in the patch what the unpacking `p` gives them. The patch's own programs and
// images stay as they are: only its payloads are the packer's.
void Unpack(sandbox::Device &dev, const Device &d, Packed p)
{
    const std::string patch = PatchDir(d.layout);
    const std::string elsewhere = PatchFs(d.layout) + "/elsewhere";
    for (const Payload &payload : AllPayloads(d)) {
        const std::string top = patch + "/" + payload.inPatch;
        std::vector<std::string> paths = {top};
        for (const auto &[rel, bytes] : Whole(payload)) {
            if (!rel.empty()) {
                paths.push_back(top + "/" + (rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel));
            }
        }
        for (const std::string &path : paths) {
            const std::string host = dev.host_path(path);
            if (p == Packed::kBuildUsersOwner) {
                EXPECT_EQ(lchown(host.c_str(), 1000, 1000), 0) << path;
            } else if (p == Packed::kGroupMayWrite) {
                EXPECT_EQ(chmod(host.c_str(), (dev.mode(path) & 07777) | 020), 0) << path;
            }
        }
        if (p == Packed::kSecondName && (payload.inPatch == "hda1.tgz" || payload.inPatch == "indexdb.txz")) {
            dev.dir(elsewhere);
            EXPECT_EQ(
                link(dev.host_path(top).c_str(), dev.host_path(elsewhere + "/" + payload.inPatch).c_str()), 0)
                << top;
        }
    }
}

class PayloadRulePacked : public ::testing::TestWithParam<PackedRow> {};

// A patch as packers make it, on a volume where only root may put names beside the products: the
// whole update completes and places every payload whatever owner, mode or second name the unpacking
// gave them, and whatever umask the run has. The same patch run again after it completed (before
// the reboot) completes too, and leaves every payload, the archive and its checksum line as the
// first run placed them.
TEST_P(PayloadRulePacked, TheUpdateAndARunAgainComplete)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const PackedRow &row = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{row.layout, row.decompressed, {}, {}};
    Stage(dev, sim, &d);
    Unpack(dev, d, row.packed);
    const mode_t runMask = row.packed == Packed::kUmask002 ? 002 : row.packed == Packed::kUmask0 ? 0 : 022;

    // The run inherits the umask of the process that starts it.
    const auto run = [&dev, &d, runMask] {
        const mode_t mask = umask(runMask);
        const sandbox::Result r = dev.exec_host(MENDRUN_BINARY, Argv(d));
        umask(mask);
        return r;
    };
    {
        SCOPED_TRACE("the first run");
        ExpectCompleted(run());
        ExpectPlaced(dev, d);
    }
    SCOPED_TRACE("the same patch run again after it completed");
    ExpectCompleted(run());
    ExpectPlaced(dev, d);
}

std::vector<PackedRow> PackedRows()
{
    std::vector<PackedRow> rows;
    for (const Packed p : {Packed::kBuildUsersOwner, Packed::kGroupMayWrite, Packed::kSecondName,
                           Packed::kUmask002, Packed::kUmask0}) {
        rows.push_back({kOnVolume, false, p});
        rows.push_back({kOnVolume, true, p});
        rows.push_back({kElsewhere, false, p});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRulePacked, ::testing::ValuesIn(PackedRows()),
                         [](const ::testing::TestParamInfo<PackedRow> &row) {
                             return RowName(row.param.layout, row.param.decompressed, Name(row.param.packed));
                         });

// ---- Cuts -----------------------------------------------------------------------------------------

// Where in a move the run is cut, the move going from its source's name to its target's.
enum class Instant {
    kStart,       // at the move's first call on its source
    kBeforeNamed, // just before the target's name is made (a private copy may stand whole)
    kAfterNamed,  // just after: for the archive, between its move and its line
};

const char *Name(Instant i)
{
    switch (i) {
    case Instant::kStart:
        return "at its start";
    case Instant::kBeforeNamed:
        return "before the target is named";
    case Instant::kAfterNamed:
        return "after the target is named";
    }
    return "";
}

struct CutRow {
    Layout layout;
    bool back;           // a move back in the undo of a failed sync, else a move out
    const char *payload; // its name in the patch
    Instant at;
    bool failingRetry; // the cut is followed by a retry that fails (its sync), then one that completes
};

// Cuts the run (SIGKILL to every process) at the row's instant. For a move back, the volume's
// sync fails first, so that the run undoes what it placed.
class Cutter {
  public:
    Cutter(const sandbox::Device &dev, const Device &d, const CutRow &row)
        : dev_(dev), track_(dev, d), row_(row)
    {
        std::string onVolume;
        for (const Payload &p : AllPayloads(d)) {
            if (p.inPatch == row.payload) {
                onVolume = std::string(kVolume) + "/" + p.onVolume;
            }
        }
        const std::string inPatch = PatchDir(d.layout) + "/" + row.payload;
        from_ = row.back ? onVolume : inPatch;
        to_ = row.back ? inPatch : onVolume;
    }

    Verdict operator()(const Event &ev)
    {
        const bool post = track_.Post(ev);
        if (cut_) {
            return Verdict::kCut;
        }
        if (post && row_.back && track_.VolumeSync(ev)) {
            synced_ = true;
            return Verdict::kFail;
        }
        if (!post || row_.back != synced_) {
            return Verdict::kGo;
        }
        // Across file systems a rename from the source to the target fails: it names nothing.
        const bool naming =
            ev.Made() == to_ && !(row_.layout.otherFs && ev.call == Call::kRename && ev.path == from_);
        switch (row_.at) {
        case Instant::kStart:
            cut_ = ev.Names(from_);
            break;
        case Instant::kBeforeNamed:
            cut_ = naming;
            break;
        case Instant::kAfterNamed:
            // The first call once the target's name stands; a call that names it may fail.
            cut_ = tried_ && dev_.exists(to_);
            tried_ = tried_ || ev.Made() == to_;
            break;
        }
        return cut_ ? Verdict::kCut : Verdict::kGo;
    }
    bool Cut() const { return cut_; }
    std::string Trace() const { return track_.Trace(); }

  private:
    const sandbox::Device &dev_;
    Tracker track_;
    CutRow row_;
    std::string from_, to_;
    bool synced_ = false;
    bool tried_ = false;
    bool cut_ = false;
};

std::string CutRowName(const CutRow &row)
{
    return RowName(row.layout, false,
                   std::string(row.back ? "back " : "out ") + row.payload + " " + Name(row.at) +
                       (row.failingRetry ? ", a failing retry" : ""));
}

void PrintTo(const CutRow &row, std::ostream *os)
{
    *os << CutRowName(row);
}

class PayloadRuleCut : public ::testing::TestWithParam<CutRow> {};

// A power cut at an instant of a move: every payload whole under a name the next run or start
// uses (never half there, never only under a private name); the next run removes what the cut
// left under private names and completes, the archive and its line agreeing; a retry that fails
// first gives the patch back whole, also what the cut run had placed.
TEST_P(PayloadRuleCut, EveryPayloadWholeAfterTheCutAndTheRetries)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const CutRow &row = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{row.layout, false, {}, {}};
    Stage(dev, sim, &d);

    Cutter cutter(dev, d, row);
    const sandbox::Result cut = GatedRun(dev, Argv(d), std::ref(cutter));
    ASSERT_TRUE(cutter.Cut()) << "the run went past the instant; " << cut.describe() << "\n"
                              << cutter.Trace();
    EXPECT_EQ(cut.term_signal, SIGKILL) << cut.describe();
    ExpectEveryPayloadWhole(dev, d, false);

    if (row.failingRetry) {
        Inject failing(dev, d, Failure::kSyncFails);
        const sandbox::Result r = GatedRun(dev, Argv(d), std::ref(failing));
        ExpectFailed(r);
        ExpectEveryPayloadWhole(dev, d, true);
        ExpectNoPrivateNames(dev, d);
    }
    const sandbox::Result retry = dev.exec_host(MENDRUN_BINARY, Argv(d));
    ExpectCompleted(retry);
    ExpectPlaced(dev, d);
    if (HasFailure() || std::getenv("PAYLOAD_RULE_TRACE") != nullptr) {
        std::cout << "the cut run's calls on the volume and the patch in its post-actions:\n"
                  << cutter.Trace();
    }
}

// Moves out in every layout where a move has more than one instant; moves back across file
// systems, where each is a copy. The retry that fails first where a cut leaves a payload only
// on the volume.
std::vector<CutRow> CutRows()
{
    using I = Instant;
    return {
        // The archive between its move and its line, in every layout.
        {kOnVolume, false, "hda1.tgz", I::kAfterNamed, false},
        {kOnVolume, false, "hda1.tgz", I::kAfterNamed, true},
        {kOnVolume, false, "packages", I::kAfterNamed, true},
        {kOnVolumeShared, false, "hda1.tgz", I::kBeforeNamed, false},
        {kOnVolumeShared, false, "hda1.tgz", I::kAfterNamed, false},
        {kOnVolumeShared, false, "packages", I::kBeforeNamed, false},
        {kOnVolumeShared, false, "indexdb.txz", I::kBeforeNamed, true},
        {kElsewhere, false, "hda1.tgz", I::kStart, false},
        {kElsewhere, false, "hda1.tgz", I::kBeforeNamed, false},
        {kElsewhere, false, "hda1.tgz", I::kAfterNamed, true},
        {kElsewhere, false, "packages", I::kStart, false},
        {kElsewhere, false, "packages", I::kBeforeNamed, false},
        {kElsewhere, false, "packages", I::kAfterNamed, false},
        {kElsewhere, false, "packages", I::kAfterNamed, true},
        {kElsewhere, false, "indexdb.txz", I::kBeforeNamed, false},
        {kElsewhere, false, "vexahdpack_img.txz", I::kAfterNamed, true},
        {kElsewhere, false, "sas_fw_upgrade_tool", I::kStart, false},
        {kElsewhere, false, "sas_fw_upgrade_tool", I::kAfterNamed, false},
        {kElsewhereShared, false, "hda1.tgz", I::kBeforeNamed, false},
        {kElsewhereShared, false, "packages", I::kBeforeNamed, false},
        {kElsewhereShared, false, "packages", I::kAfterNamed, true},
        {kElsewhereShared, false, "indexdb.txz", I::kBeforeNamed, false},
        // Moves back.
        {kOnVolume, true, "packages", I::kAfterNamed, false},
        {kOnVolumeShared, true, "hda1.tgz", I::kBeforeNamed, false},
        {kElsewhere, true, "hda1.tgz", I::kStart, false},
        {kElsewhere, true, "hda1.tgz", I::kBeforeNamed, false},
        {kElsewhere, true, "hda1.tgz", I::kAfterNamed, false},
        {kElsewhere, true, "packages", I::kStart, false},
        {kElsewhere, true, "packages", I::kBeforeNamed, false},
        {kElsewhere, true, "packages", I::kAfterNamed, true},
        {kElsewhere, true, "indexdb.txz", I::kBeforeNamed, false},
        {kElsewhereShared, true, "packages", I::kBeforeNamed, false},
        {kElsewhereShared, true, "sas_fw_upgrade_tool", I::kAfterNamed, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRuleCut, ::testing::ValuesIn(CutRows()),
                         [](const ::testing::TestParamInfo<CutRow> &row) { return CutRowName(row.param); });

// ---- An earlier update's packages -------------------------------------------------------------------

// What stands at the product names before the run.
enum class Earlier {
    kRoots,    // an earlier update's packages and firmware tool, root's own
    kWatched,  // the same, and another user who plants his tree at either name whenever it is free
    kAnothers, // another user's tree at "VexaUpgradePackages"
};

struct EarlierRow {
    Layout layout;
    bool fails; // the volume's sync fails
    Earlier earlier = Earlier::kRoots;
};

std::string EarlierRowName(const EarlierRow &row)
{
    if (row.earlier == Earlier::kAnothers) {
        return RowName(row.layout, false, "another user's tree at the name fails the run");
    }
    return RowName(row.layout, false,
                   std::string(row.fails ? "a run that fails" : "a run that completes") +
                       (row.earlier == Earlier::kWatched ? ", another user re-planting" : ""));
}

void PrintTo(const EarlierRow &row, std::ostream *os)
{
    *os << EarlierRowName(row);
}

constexpr uid_t kOtherUser = 1000;

// Another user's tree at device path `path`, as he would make it on a volume all may write.
bool PlantTheirs(const sandbox::Device &dev, const std::string &path)
{
    const std::string host = dev.host_path(path);
    if (mkdir(host.c_str(), 0755) != 0) {
        return false;
    }
    const std::string file = host + "/theirs.spk";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, "theirs\n", 7) == 7;
    if (fd >= 0) {
        close(fd);
    }
    return written && lchown(file.c_str(), kOtherUser, kOtherUser) == 0 &&
           lchown(host.c_str(), kOtherUser, kOtherUser) == 0;
}

// Another user watching the product names: at every file-system call of the run until the volume's
// sync, he plants his tree at any of them that is free. A run that replaces what stands there
// never leaves him that instant.
class Watcher {
  public:
    Watcher(sandbox::Device &dev, const Device &d) : dev_(dev), track_(dev, d) {}

    Verdict operator()(const Event &ev)
    {
        track_.Post(ev);
        if (synced_ || track_.VolumeSync(ev)) {
            synced_ = true;
            return Verdict::kGo;
        }
        for (const char *name : {"VexaUpgradePackages", "sas_fw_upgrade_tool"}) {
            const std::string path = std::string(kVolume) + "/" + name;
            if (!dev_.exists(path) && PlantTheirs(dev_, path)) {
                planted_ += path + " before " + ev.Describe() + "\n";
            }
        }
        return Verdict::kGo;
    }
    std::string Planted() const { return planted_; }

  private:
    sandbox::Device &dev_;
    Tracker track_;
    bool synced_ = false;
    std::string planted_;
};

class PayloadRuleEarlierPackages : public ::testing::TestWithParam<EarlierRow> {};

// An earlier run's "VexaUpgradePackages" and firmware tool on the volume (an update not yet
// started, or a removal that failed) are replaced by this patch's, never entered; when the run
// fails, the patch gets back exactly what it had. On a volume others may write, their names are
// never free while the run replaces them; another user's tree at the product's name fails the
// step, as a directory at the archive's name does, and the patch is whole again.
TEST_P(PayloadRuleEarlierPackages, ReplacedNeverEntered)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const EarlierRow &row = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{row.layout, false, {}, {}};
    Stage(dev, sim, &d);
    const std::string earlier = std::string(kVolume) + "/VexaUpgradePackages";
    if (row.earlier == Earlier::kAnothers) {
        ASSERT_TRUE(PlantTheirs(dev, earlier));
    } else {
        dev.file(earlier + "/old.spk", "an earlier update's package")
            .file(earlier + "/a.spk", "an earlier a.spk")
            .file(std::string(kVolume) + "/sas_fw_upgrade_tool", "#!/bin/sh\n# an earlier tool\n", 0755);
    }

    Inject failing(dev, d, Failure::kSyncFails);
    Watcher watcher(dev, d);
    const sandbox::Result r = row.fails                          ? GatedRun(dev, Argv(d), std::ref(failing))
                              : row.earlier == Earlier::kWatched ? GatedRun(dev, Argv(d), std::ref(watcher))
                                                                 : dev.exec_host(MENDRUN_BINARY, Argv(d));
    if (row.earlier == Earlier::kAnothers) {
        ExpectFailed(r);
        ExpectEveryPayloadWhole(dev, d, true);
        // Nothing of the patch went into his tree.
        EXPECT_FALSE(dev.exists(earlier + "/a.spk"));
        EXPECT_FALSE(dev.exists(earlier + "/packages"));
        return;
    }
    EXPECT_EQ(watcher.Planted(), "");
    if (row.fails) {
        ExpectFailed(r);
        ExpectEveryPayloadWhole(dev, d, true);
        ExpectNoPrivateNames(dev, d);
        const sandbox::Result retry = dev.exec_host(MENDRUN_BINARY, Argv(d));
        ExpectCompleted(retry);
    } else {
        ExpectCompleted(r);
    }
    ExpectPlaced(dev, d);
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRuleEarlierPackages,
                         ::testing::Values(EarlierRow{kOnVolume, false}, EarlierRow{kOnVolume, true},
                                           EarlierRow{kElsewhereShared, false},
                                           EarlierRow{kElsewhereShared, true},
                                           EarlierRow{kOnVolumeShared, false, Earlier::kWatched},
                                           EarlierRow{kElsewhereShared, false, Earlier::kWatched},
                                           EarlierRow{kOnVolumeShared, false, Earlier::kAnothers},
                                           EarlierRow{kElsewhereShared, false, Earlier::kAnothers}),
                         [](const ::testing::TestParamInfo<EarlierRow> &row) {
                             std::string name = EarlierRowName(row.param);
                             for (char &c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---- The patch in the volume's root ------------------------------------------------------------------

class PayloadRuleInRoot : public ::testing::TestWithParam<bool> {};

// The patch unpacked into the volume's root and run as "<volume>/mendrun": the firmware tool keeps
// its name on the volume, so the patch's tool and the volume's are one file, which neither the
// placing nor the undo removes. A run that completes places everything; one that fails leaves the
// patch whole, and its retry completes.
TEST_P(PayloadRuleInRoot, EveryPayloadPlacedOrWhole)
{
    SANDBOX_REQUIRE();
    std::string why;
    if (!Available(&why)) {
        GTEST_SKIP() << why;
    }
    const bool fails = GetParam();
    flashsim::FlashSim sim(e2e::SmallLayout());
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    Device d{kInRoot, false, {}, {}};
    Stage(dev, sim, &d);
    Inject failing(dev, d, Failure::kSyncFails);
    const sandbox::Result r =
        fails ? GatedRun(dev, Argv(d), std::ref(failing)) : dev.exec_host(MENDRUN_BINARY, Argv(d));
    if (fails) {
        ExpectFailed(r);
        ExpectEveryPayloadWhole(dev, d, true);
        const sandbox::Result retry = dev.exec_host(MENDRUN_BINARY, Argv(d));
        ExpectCompleted(retry);
    } else {
        ExpectCompleted(r);
    }
    ExpectPlaced(dev, d);
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadRuleInRoot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &row) {
                             return std::string(row.param ? "a_run_that_fails" : "a_run_that_completes");
                         });

} // namespace
