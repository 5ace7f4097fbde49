// The Device: its root, the holder of its mount namespace, and the description calls.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sandbox_internal.h"

namespace sandbox {

using detail::Fd;
using detail::fail;
using detail::fail_errno;
using detail::make_dirs;
using detail::open_in_root;
using detail::relative;
using detail::split_last;

namespace {

// chmod after mkdir because the umask can clear bits of the mode given to mkdir; chmod sets
// exactly mode.
void host_mkdir(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0) fail_errno("mkdir " + path);
    if (::chmod(path.c_str(), mode) != 0) fail_errno("chmod " + path);
}

void host_symlink(const std::string& target, const std::string& path)
{
    if (::symlink(target.c_str(), path.c_str()) != 0) fail_errno("symlink " + path);
}

// O_EXCL makes an existing file an error; fchmod undoes the umask as in host_mkdir.
void host_touch(const std::string& path, mode_t mode)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.ok() || ::fchmod(fd.get(), mode) != 0) fail_errno("create " + path);
}

// Mounts on device path `rel`, resolved inside the root (so the device's symlinks stay inside).
std::string mount_in_root(const std::string& root, const std::string& rel, const char* source,
                          const char* fstype, unsigned long flags, const std::string& data)
{
    // Returns "" on success or a message for in_child. The target is opened inside the root, so
    // the device's symlinks resolve against its root, and the mount goes through /proc/self/fd/N
    // onto exactly that opened directory.
    Fd rootfd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootfd.ok()) return "open " + root + ": " + std::strerror(errno);
    Fd target(open_in_root(rootfd.get(), rel, O_PATH));
    if (!target.ok()) return "mount point /" + rel + ": " + std::strerror(errno);
    std::string at = "/proc/self/fd/" + std::to_string(target.get());
    if (::mount(source, at.c_str(), fstype, flags, data.empty() ? nullptr : data.c_str()) != 0)
        return "mount " + std::string(fstype ? fstype : source) + " on /" + rel + ": " + std::strerror(errno);
    return {};
}

// The host's /usr under an overlay whose upper layer is a tmpfs of the device's namespace:
// the device may add and replace files in /usr (its vendor tools live there) while the host's
// /usr stays as it is. False when this kernel or file system cannot do it.
bool mount_usr_overlay(const std::string& top, const std::string& usr)
{
    // The tmpfs holds both the upper and work directories, which overlay needs on one file system.
    if (::mount("tmpfs", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0755") != 0) return false;
    std::string upper = top + "/upper", work = top + "/work";
    std::string data = "lowerdir=/usr,upperdir=" + upper + ",workdir=" + work;
    if (::mkdir(upper.c_str(), 0755) == 0 && ::mkdir(work.c_str(), 0755) == 0 &&
        ::mount("overlay", usr.c_str(), "overlay", 0, data.c_str()) == 0)
        return true;
    ::umount2(top.c_str(), MNT_DETACH);
    // The tmpfs was detached above, so the caller can fall back to a read-only bind of /usr.
    return false;
}

// With FTW_DEPTH, a directory comes as FTW_DP after its contents, so rmdir finds it empty.
int remove_entry(const char* path, const struct stat*, int type, FTW*)
{
    // Best effort: a leftover is only a stray temp dir, never worth failing a test for.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

}  // namespace

void Device::Impl::start()
{
    char tmpl[] = "/tmp/sandbox.XXXXXX";
    if (!::mkdtemp(tmpl)) fail_errno("mkdtemp");
    base = tmpl;
    root = base + "/root";
    scratch = base + "/scratch";
    host_mkdir(root, 0755);
    host_mkdir(scratch, 0700);

    // The plain layout, on the host: nothing here is mounted yet.
    for (const char* d : {"usr", "dev", "proc", "tmp", "etc", "root", "var", "run", ".sandbox",
                          ".sandbox/tools", ".sandbox/over"})
        host_mkdir(root + "/" + d, 0755);
    // Each link is relative (bin → usr/bin), so it resolves inside the device's root, and it is
    // made only for the directories the host has.
    for (const char* l : {"bin", "sbin", "lib", "lib64"})
        if (::access((std::string("/usr/") + l).c_str(), F_OK) == 0) host_symlink(std::string("usr/") + l, root + "/" + l);
    // Empty files that serve as mount points for the binds of the host nodes made below.
    for (const char* n : {"null", "zero", "urandom"}) host_touch(root + "/dev/" + n, 0666);
    host_symlink("/proc/self/fd", root + "/dev/fd");
    host_symlink("/proc/self/fd/0", root + "/dev/stdin");
    host_symlink("/proc/self/fd/1", root + "/dev/stdout");
    host_symlink("/proc/self/fd/2", root + "/dev/stderr");

    // The holder: a child that only keeps a private mount namespace alive for the device.
    int ready[2];
    // The holder reports the errno of its namespace setup through this pipe, and 0 when all went
    // well.
    if (::pipe2(ready, O_CLOEXEC) != 0) fail_errno("pipe");
    Fd ready_rd(ready[0]), ready_wr(ready[1]);
    // Taken before fork: if the parent has already died before PR_SET_PDEATHSIG takes effect,
    // getppid differs and the holder gives up with ESRCH.
    pid_t parent = ::getpid();
    holder = ::fork();
    if (holder < 0) fail_errno("fork");
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = 0;
        if (::getppid() != parent)
            err = ESRCH;
        else if (::unshare(CLONE_NEWNS) != 0)
            err = errno;
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            err = errno;
        (void)!::write(ready_wr.get(), &err, sizeof err);
        // On success it closes every descriptor, the pipe's write end included, and waits until
        // stop() kills it.
        if (err != 0) ::_exit(1);
        ::close_range(0, ~0u, 0);
        for (;;) ::pause();
    }
    // The parent's copy of the write end must be closed, or the read would never see EOF if the
    // holder died without writing.
    ready_wr.reset();
    int err = -1;
    if (::read(ready_rd.get(), &err, sizeof err) != sizeof err) fail("the namespace holder died");
    if (err != 0) {
        errno = err;
        fail_errno("new mount namespace");
    }
    std::string proc = "/proc/" + std::to_string(holder);
    // The namespace stays reachable through this descriptor, which later calls pass to in_child.
    mntns.reset(::open((proc + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
    if (!mntns.ok()) fail_errno("open " + proc + "/ns/mnt");

    const std::string r = root;
    const uint64_t tmp_bytes = device_options.tmp_bytes;
    // Empty when tmp_inodes is 0, leaving the tmpfs default; for example, 1000 adds
    // ",nr_inodes=1000".
    const std::string tmp_inodes =
        device_options.tmp_inodes == 0 ? "" : ",nr_inodes=" + std::to_string(device_options.tmp_inodes);
    const std::string upper_top = base + "/usr-rw";
    host_mkdir(upper_top, 0755);
    detail::in_child(mntns.get(), [&]() -> std::string {
        std::string usr = r + "/usr";
        // Fallback when overlay fails: a bind of the host /usr, then a remount to make it
        // read-only, since the first bind mount does not apply MS_RDONLY.
        if (!mount_usr_overlay(upper_top, usr) &&
            (::mount("/usr", usr.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
             ::mount(nullptr, usr.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
            return std::string("bind /usr: ") + std::strerror(errno);
        for (const char* n : {"null", "zero", "urandom"}) {
            std::string src = std::string("/dev/") + n, dst = r + "/dev/" + n;
            if (::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "bind " + src + ": " + std::strerror(errno);
        }
        std::string p = r + "/proc";
        if (::mount("proc", p.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            return std::string("mount /proc: ") + std::strerror(errno);
        return mount_in_root(r, "tmp", "tmpfs", "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=" + std::to_string(tmp_bytes) + tmp_inodes + ",mode=1777");
    });

    // Opening through /proc/<holder>/root sees the device's namespace, so rootfd reaches its /usr,
    // /proc and /tmp mounts while the test process stays in its own namespace.
    rootfd.reset(::open((proc + "/root" + root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootfd.ok()) fail_errno("open the root through " + proc + "/root");
    Fd usr(::openat(rootfd.get(), "usr", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs fs;
    // This flag decides whether file() may write under /usr directly and whether prepare() has
    // anything to do.
    usr_overlay = usr.ok() && ::fstatfs(usr.get(), &fs) == 0 && fs.f_type == OVERLAYFS_SUPER_MAGIC;
}

// Also called on a partly done start(): holder > 0 and a non-empty base guard the steps start may
// not have reached.
void Device::Impl::stop() noexcept
{
    rootfd.reset();
    mntns.reset();
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        int status;
        // The holder is reaped, with the wait retried when a signal interrupts it.
        while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
        }
        holder = -1;
    }
    loops.clear();  // the loop devices detach themselves on their last close
    // FTW_PHYS does not follow links such as dev/fd, and FTW_MOUNT keeps the walk off any mount
    // that is still present.
    if (!base.empty()) ::nftw(base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void Device::Impl::prepare(const std::string& rel)
{
    if (usr_overlay) return;  // /bin and /sbin lead into the writable /usr
    // Debian's /bin and /sbin are links into the read-only /usr; a device that needs its own
    // /bin/x or /sbin/x gets a real directory of links to every host tool, plus its own.
    for (const char* name : {"bin", "sbin"}) {
        std::string top = name;
        // Matches only a path below the directory: "sbin/reboot" matches "sbin/", while "sbinx"
        // does not.
        if (rel.compare(0, top.size() + 1, top + "/") != 0) continue;
        struct stat st;
        // Already a real directory (or missing): nothing to do.
        if (::fstatat(rootfd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return;
        if (::unlinkat(rootfd.get(), name, 0) != 0 || ::mkdirat(rootfd.get(), name, 0755) != 0)
            fail_errno(std::string("make /") + name + " a directory");
        Fd dir(::openat(rootfd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string host = std::string("/usr/") + name;
        DIR* d = ::opendir(host.c_str());
        if (!dir.ok() || !d) fail_errno("list " + host);
        // Each link points at the absolute host path, e.g. /usr/sbin/x, which resolves to the
        // device's own /usr inside its namespace; failures to link are ignored.
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ::symlinkat((host + "/" + e->d_name).c_str(), dir.get(), e->d_name);
        }
        ::closedir(d);
    }
}

void Device::Impl::bind_into(const std::string& src, const std::string& rel)
{
    const std::string r = root;
    const int ns = mntns.get();
    // The source is taken as a detached mount in the test's namespace (so files on host mounts
    // made after the device started, such as the flash simulator's, are reachable) and moved into
    // the device's namespace.
    detail::in_child(-1, [&]() -> std::string {
        Fd tree(::open_tree(AT_FDCWD, src.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
        if (!tree.ok()) return "take " + src + " for binding: " + std::strerror(errno);
        // The clone is taken before joining the device's namespace. After that, the same root path
        // string names the device's root there.
        if (::setns(ns, CLONE_NEWNS) != 0) return std::string("join the device's namespace: ") + std::strerror(errno);
        Fd rootfd2(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Fd target(open_in_root(rootfd2.get(), rel, O_PATH));
        if (!target.ok()) return "bind target /" + rel + ": " + std::strerror(errno);
        // Attaches the detached tree onto the opened target, so the target must already exist.
        if (::move_mount(tree.get(), "", target.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
            return "bind " + src + " on /" + rel + ": " + std::strerror(errno);
        return {};
    });
}

// A constructor that throws gets no destructor call, so stop() cleans up the partial start here
// before rethrowing.
Device::Device(DeviceOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->device_options = options;
    try {
        impl_->start();
    } catch (...) {
        impl_->stop();
        throw;
    }
    root_ = impl_->root;
    scratch_ = impl_->scratch;
}

Device::~Device()
{
    impl_->stop();
}

Device& Device::file(const std::string& path, const std::string& contents, mode_t mode)
{
    std::string rel = relative(path);
    // Each staged file gets a new name from counter, e.g. .sandbox/over/0, and is bound over the
    // path, which must already exist.
    if (!impl_->usr_overlay && rel.compare(0, 4, "usr/") == 0) {
        // /usr is the host's, read-only: the file can only be bound over an existing one.
        std::string staged = impl_->root + "/.sandbox/over/" + std::to_string(impl_->counter++);
        Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.ok() || !detail::write_all(fd.get(), contents) || ::fchmod(fd.get(), mode) != 0)
            fail_errno("write " + staged);
        impl_->bind_into(staged, rel);
        return *this;
    }
    impl_->prepare(rel);
    auto [parent, name] = split_last(rel);
    make_dirs(impl_->rootfd.get(), parent);
    Fd dir(open_in_root(impl_->rootfd.get(), parent, O_PATH | O_DIRECTORY));
    if (!dir.ok()) fail_errno("open /" + parent);
    struct stat st;
    // An existing non-directory, a symlink included, is removed first. The O_NOFOLLOW open then
    // creates a fresh file with this mode instead of failing on a link.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(dir.get(), name.c_str(), 0);
    Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.ok() || !detail::write_all(fd.get(), contents) || ::fchmod(fd.get(), mode) != 0)
        fail_errno("write " + path);
    return *this;
}

Device& Device::dir(const std::string& path, mode_t mode)
{
    std::string rel = relative(path);
    // The trailing "/" lets "sbin" itself match in prepare(), as in dir("/sbin") → "sbin/".
    impl_->prepare(rel + "/");
    make_dirs(impl_->rootfd.get(), rel);
    Fd fd(open_in_root(impl_->rootfd.get(), rel, O_RDONLY | O_DIRECTORY));
    if (!fd.ok() || ::fchmod(fd.get(), mode) != 0) fail_errno("chmod " + path);
    return *this;
}

Device& Device::symlink(const std::string& path, const std::string& target)
{
    std::string rel = relative(path);
    impl_->prepare(rel);
    auto [parent, name] = split_last(rel);
    make_dirs(impl_->rootfd.get(), parent);
    Fd dir(open_in_root(impl_->rootfd.get(), parent, O_PATH | O_DIRECTORY));
    if (!dir.ok()) fail_errno("open /" + parent);
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(dir.get(), name.c_str(), 0);
    if (::symlinkat(target.c_str(), dir.get(), name.c_str()) != 0) fail_errno("symlink " + path);
    return *this;
}

Device& Device::remove(const std::string& path)
{
    auto [parent, name] = split_last(relative(path));
    Fd dir(open_in_root(impl_->rootfd.get(), parent, O_PATH | O_DIRECTORY));
    if (!dir.ok()) fail_errno("open /" + parent);
    // A directory is removed only when empty.
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 &&
        (errno != EISDIR || ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0))
        fail_errno("remove " + path);
    return *this;
}

Device& Device::volume(const std::string& path, uint64_t bytes)
{
    std::string rel = relative(path);
    impl_->prepare(rel + "/");
    make_dirs(impl_->rootfd.get(), rel);
    const std::string r = impl_->root;
    // The tmpfs of `bytes` size is mounted in the device's namespace, so it is visible only there
    // and through rootfd.
    detail::in_child(impl_->mntns.get(), [&] {
        return mount_in_root(r, rel, "tmpfs", "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=" + std::to_string(bytes) + ",mode=0755");
    });
    return *this;
}

Device& Device::bind(const std::string& host_path, const std::string& path)
{
    std::string rel = relative(path);
    struct stat src;
    if (::stat(host_path.c_str(), &src) != 0) fail_errno("bind source " + host_path);
    // Makes a mount point of the same kind as the source: a directory, or an empty 0644 file.
    if (!exists(path)) {
        if (S_ISDIR(src.st_mode))
            dir(path);
        else
            file(path, "", 0644);
    }
    impl_->bind_into(host_path, rel);
    return *this;
}

// Only stores the answer and the error on the Impl.
Device& Device::syscall405(Syscall405 answer, int error)
{
    impl_->sc405 = answer;
    impl_->sc405_error = error;
    return *this;
}

bool Device::exists(const std::string& path) const
{
    // With O_NOFOLLOW a dangling symlink still counts as existing.
    Fd fd(open_in_root(impl_->rootfd.get(), relative(path), O_PATH | O_NOFOLLOW));
    return fd.ok();
}

mode_t Device::mode(const std::string& path) const
{
    Fd fd(open_in_root(impl_->rootfd.get(), relative(path), O_PATH | O_NOFOLLOW));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) fail_errno("stat " + path);
    // The mode of a symlink itself, not of its target.
    return st.st_mode;
}

std::vector<std::string> Device::names(const std::string& dir) const
{
    std::vector<std::string> names;
    // Listed through the /proc path, which throws std::filesystem::filesystem_error when the
    // directory is missing.
    for (const auto& entry : std::filesystem::directory_iterator(host_path(dir))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Device::read(const std::string& path) const
{
    Fd fd(open_in_root(impl_->rootfd.get(), relative(path), O_RDONLY));
    if (!fd.ok()) fail_errno("read " + path);
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno("read " + path);
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

std::string Device::host_path(const std::string& path) const
{
    std::string rel = relative(path);
    // When relative() gives ".", nothing is appended. For example, holder 1234 with root
    // /tmp/sandbox.abc/root gives /proc/1234/root/tmp/sandbox.abc/root.
    return "/proc/" + std::to_string(impl_->holder) + "/root" + impl_->root + (rel == "." ? "" : "/" + rel);
}

}  // namespace sandbox
