/*
 * Replaces the executable's write, fsync, fdatasync, syncfs, rename, link and symlink with extern
 * "C" versions that note or disturb the call and then make the raw system call through syscall(),
 * so they never call back into themselves. Their shared state is two function-local statics:
 * controls(), which the test sets, and events(), to which every flush or naming call appends a
 * line while record is set. EventLines prints that list from inside a run, and
 * EventsAfterFirstLine reads it back from the run's output. LostByAPowerCut then checks the
 * ordered list for the flushes around the rename that gave a target its name.
 */
#include "cut_stand_in.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace cut {

Controls &controls()
{
    static Controls c;
    return c;
}

std::vector<std::string> &events()
{
    static std::vector<std::string> e;
    return e;
}

std::string LostByAPowerCut(const std::vector<std::string> &events, const std::string &target)
{
    const std::string dir = std::filesystem::path(target).parent_path().string();
    size_t named = 0;
    std::string from;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string &e = events[i];
        if (e.starts_with("rename ") && e.ends_with(" " + target)) {
            named = i + 1;
            from = e.substr(7, e.size() - 7 - target.size() - 1);
        }
    }
    if (named == 0) {
        return "no rename to " + target;
    }
    std::string lost;
    bool bytes = false;
    // The bytes count as flushed only if an fsync of that exact source path comes before the
    // rename; an fdatasync or a syncfs does not match here.
    for (size_t i = 0; i + 1 < named; ++i) {
        bytes = bytes || events[i] == "fsync " + from;
    }
    if (!bytes) {
        lost += "the bytes of " + from + "; ";
    }
    bool name = false;
    // The directory must be fsynced after the rename. For example, the events [fsync /d/.x, rename
    // /d/.x /d/f, fsync /d] give named = 2, find both flushes, and return "".
    for (size_t i = named; i < events.size(); ++i) {
        name = name || events[i] == "fsync " + dir;
    }
    if (!name) {
        lost += "its name in " + dir;
    }
    return lost;
}

std::string EventLines()
{
    std::string text;
    for (const std::string &e : events()) {
        text += e + "\n";
    }
    return text;
}

// The first line is dropped whatever it holds; an empty output gives no lines.
std::vector<std::string> EventsAfterFirstLine(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace cut

namespace {

// On a read error the error_code overload yields an empty path, so an unnamed descriptor gives ""
// and never matches a non-empty killPath.
std::string PathOf(int fd)
{
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    std::error_code ec;
    return std::filesystem::read_symlink(szLink, ec).string();
}

// Sorted through the set, with each name preceded by a space, e.g. " a b"; a directory that cannot
// be listed gives "".
std::string NamesIn(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    std::string text;
    for (const std::string &name : names) {
        text += " " + name;
    }
    return text;
}

// The path with its directory's links resolved (as the descriptor of a file there would name it),
// the last name kept as it is.
std::string RealName(const char *path)
{
    // Only the directory is resolved. For example, with /sbin a link to usr/sbin, "/sbin/reboot"
    // becomes "/usr/sbin/reboot"; a bare name is placed under the current directory.
    const std::filesystem::path p(path);
    std::error_code ec;
    const std::filesystem::path dir = p.has_parent_path()
                                          ? std::filesystem::weakly_canonical(p.parent_path(), ec)
                                          : std::filesystem::current_path(ec);
    return (dir / p.filename()).string();
}

void Note(const std::string &event)
{
    if (cut::controls().record) {
        cut::events().push_back(event);
    }
}

// Counts matching writes across the whole process and is never reset, so killAtWrite counts from
// the first matching write of the process.
int g_writesSeen = 0;

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    cut::Controls &c = cut::controls();
    // The short-circuit keeps the counter and the /proc lookup untouched unless a cut is armed.
    if (c.killAtWrite > 0 && !c.killPath.empty() && PathOf(fd).starts_with(c.killPath) &&
        ++g_writesSeen == c.killAtWrite) {
        (void)syscall(SYS_write, fd, buf, count / 2);
        // Written out before the kill: what the test reads of a file system image afterwards is the
        // cut, whenever the cache would have been written back.
        (void)syscall(SYS_fsync, fd);
        // SIGKILL cannot be caught, so no handler, destructor or buffered flush runs after the
        // half write.
        kill(getpid(), SIGKILL);
    }
    return syscall(SYS_write, fd, buf, count);
}

// True (errno EIO) when the flush of `path` is to fail.
bool FlushFails(const std::string &path)
{
    // Exact match, unlike the prefix match of killPath.
    const std::string &failing = cut::controls().failFlushOf;
    if (failing.empty() || path != failing) {
        return false;
    }
    errno = EIO;
    return true;
}

} // namespace

extern "C" int fsync(int fd)
{
    const std::string path = PathOf(fd);
    // Noted before the flush, so a failing flush is recorded too.
    Note("fsync " + path);
    return FlushFails(path) ? -1 : static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    const std::string path = PathOf(fd);
    Note("fdatasync " + path);
    return FlushFails(path) ? -1 : static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    const std::string dir = PathOf(fd);
    Note("syncfs " + dir + ":" + NamesIn(dir));
    return FlushFails(dir) ? -1 : static_cast<int>(syscall(SYS_syncfs, fd));
}

extern "C" int rename(const char *from, const char *to)
{
    Note("rename " + RealName(from) + " " + RealName(to));
    // renameat2 with flags 0 relative to the current directory acts as plain rename.
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int link(const char *from, const char *to)
{
    Note("link " + RealName(from) + " " + RealName(to));
    return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int symlink(const char *target, const char *path)
{
    // Only the link's own path is resolved and noted; the target text is left out.
    Note("symlink " + RealName(path));
    return static_cast<int>(syscall(SYS_symlinkat, target, AT_FDCWD, path));
}
