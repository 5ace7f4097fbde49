// File system images and the loop devices that show them as block devices in the root.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sandbox_internal.h"

namespace sandbox {

using detail::Fd;
using detail::fail;
using detail::fail_errno;

namespace {

// Writes one ImageFile under the staging tree `top`. The path gets a leading "/" and goes through
// detail::relative, so it is always taken from the image's root. Its parent directories are made
// through an O_PATH descriptor of `top`.
void stage_file(const std::string& top, const ImageFile& f)
{
    std::string rel = detail::relative("/" + f.path);
    Fd root(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto [parent, name] = detail::split_last(rel);
    detail::make_dirs(root.get(), parent);
    std::string path = top + "/" + rel;
    // O_NOFOLLOW refuses a symlink at the final name. O_TRUNC means a later ImageFile with the
    // same path replaces an earlier one's contents. The mode passed to open is masked by the
    // umask, so the fchmod after writing is what sets the exact mode.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, f.mode));
    if (!fd.ok() || !detail::write_all(fd.get(), f.contents) || ::fchmod(fd.get(), f.mode) != 0)
        fail_errno("stage " + path);
}

// Runs a host tool with an argument vector; its output becomes the error text on failure.
void run_tool(const std::vector<std::string>& args)
{
    // A single pipe takes both stdout and stderr, so the failure text shows them interleaved as
    // the tool printed them. The arguments are copied because execv needs non-const char pointers.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) fail_errno("pipe");
    Fd rd(p[0]), wr(p[1]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) fail_errno("fork");
    // dup2 clears close-on-exec on descriptors 1 and 2, while the pipe's own ends close at exec.
    // execv does no PATH search, so args[0] must be a full path; when it fails, the child exits
    // with 127.
    if (pid == 0) {
        ::dup2(wr.get(), 1);
        ::dup2(wr.get(), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or read() would never see end of file while the parent
    // itself still holds the pipe open.
    wr.reset();
    std::string output;
    char buf[4096];
    ssize_t n;
    // Reads until end of file (n == 0) or a real error, retrying when a signal interrupts the
    // read.
    while ((n = ::read(rd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buf, static_cast<size_t>(n));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool killed by a signal also counts as a failure, not only a non-zero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed: " + output);
}

}  // namespace

// Every call uses the same scratch names, raw and raw.xz, so each call overwrites the previous
// call's files. -0 is xz's fastest preset.
std::string xz_of(const std::string& scratch_dir, const std::string& bytes)
{
    const std::string raw = scratch_dir + "/raw";
    std::ofstream(raw, std::ios::binary) << bytes;
    if (std::system(("xz -c -0 " + raw + " > " + raw + ".xz").c_str()) != 0) {
        throw std::runtime_error("xz failed");
    }
    std::ifstream in(raw + ".xz", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Device::make_fs_image(const std::string& fstype, uint32_t size_mib, const std::vector<ImageFile>& files,
                                  uint32_t block_size)
{
    // Only the ext family is accepted, because the image is filled with mke2fs -d.
    if (fstype != "ext2" && fstype != "ext3" && fstype != "ext4") fail("no image maker for " + fstype);
    // The counter gives each image and its staging tree distinct names: for example, the first
    // ext4 call makes image0.d and image0.ext4.
    const std::string id = std::to_string(impl_->counter++);
    const std::string stage = impl_->scratch + "/image" + id + ".d";
    const std::string image = impl_->scratch + "/image" + id + "." + fstype;
    if (::mkdir(stage.c_str(), 0755) != 0) fail_errno("mkdir " + stage);
    for (const ImageFile& f : files) stage_file(stage, f);
    // Uses /usr/sbin/mke2fs when it is executable, otherwise /sbin/mke2fs without checking it.
    const char* mke2fs = ::access("/usr/sbin/mke2fs", X_OK) == 0 ? "/usr/sbin/mke2fs" : "/sbin/mke2fs";
    // -d fills the file system from the staged tree without mounting anything.
    std::vector<std::string> args = {mke2fs, "-q", "-F", "-t", fstype, "-d", stage};
    if (block_size != 0) args.insert(args.end(), {"-b", std::to_string(block_size)});
    // The size goes to mke2fs as, for example, "16M" for size_mib 16. -F lets mke2fs write to a
    // regular file.
    args.insert(args.end(), {image, std::to_string(size_mib) + "M"});
    run_tool(args);
    return image;
}

std::string Device::Impl::attach_loop(const std::string& host_image)
{
    Fd image(::open(host_image.c_str(), O_RDWR | O_CLOEXEC));
    if (!image.ok()) fail_errno("open " + host_image);
    Fd ctl(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!ctl.ok()) fail_errno("open /dev/loop-control");

    // Other test processes take loop devices too: a device taken between the query and the
    // configuration is simply skipped.
    for (int attempt = 0; attempt < 32; ++attempt) {
        // LOOP_CTL_GET_FREE returns the number of a loop device that is unbound at that moment.
        int n = ::ioctl(ctl.get(), LOOP_CTL_GET_FREE);
        if (n < 0) fail_errno("find a free loop device");
        std::string node = "/dev/loop" + std::to_string(n);
        Fd loop(::open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop.ok()) fail_errno("open " + node);
        loop_config config{};
        // LOOP_CONFIGURE binds the image and sets autoclear in one step, so the device is never
        // bound without autoclear.
        config.fd = static_cast<uint32_t>(image.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;  // detached on its last close or unmount
        int rc = ::ioctl(loop.get(), LOOP_CONFIGURE, &config);
        if (rc != 0 && (errno == EINVAL || errno == ENOTTY)) {
            // A kernel older than LOOP_CONFIGURE.
            rc = ::ioctl(loop.get(), LOOP_SET_FD, image.get());
            if (rc == 0) {
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                // If setting autoclear fails, the device is unbound again so it is not left
                // attached.
                if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0) {
                    ::ioctl(loop.get(), LOOP_CLR_FD, 0);
                    fail_errno("configure " + node);
                }
            }
        }
        if (rc != 0) {
            // EBUSY means another process bound this device first, so the loop asks for a new one.
            if (errno == EBUSY) continue;
            fail_errno("attach " + host_image + " to " + node);
        }
        // Because of autoclear, keeping the loop descriptor in `loops` is what keeps the device
        // attached for the Impl's lifetime.
        loops.push_back(std::move(loop));
        return node;
    }
    // Reached only after 32 attempts that all hit EBUSY.
    fail("no loop device stayed free for " + host_image);
}

Device& Device::block_device(const std::string& path, const std::string& host_image)
{
    bind(impl_->attach_loop(host_image), path);
    return *this;
}

Device& Device::mount_image(const std::string& path, const std::string& host_image, const std::string& fstype)
{
    const std::string node = impl_->attach_loop(host_image);
    const std::string rel = detail::relative(path);
    dir(path);
    const std::string r = impl_->root;
    // The lambda returns an empty string on success and an error text otherwise.
    detail::in_child(impl_->mntns.get(), [&]() -> std::string {
        Fd rootfd(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // The mount goes through /proc/self/fd/N of the mount point as already opened inside the
        // root, so the path is not resolved a second time.
        Fd target(detail::open_in_root(rootfd.get(), rel, O_PATH | O_DIRECTORY));
        if (!target.ok()) return "mount point " + path + ": " + std::strerror(errno);
        std::string at = "/proc/self/fd/" + std::to_string(target.get());
        if (::mount(node.c_str(), at.c_str(), fstype.c_str(), 0, nullptr) != 0)
            return "mount " + host_image + " on " + path + ": " + std::strerror(errno);
        return {};
    });
    return *this;
}

}  // namespace sandbox
