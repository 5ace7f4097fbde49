// A file system without room, made from inside a run: for the cases where a write must fail
// because the disk (a size-limited /tmp, a volume) is full.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

namespace sandbox {

// Grows the file `path` until a write fails for want of room, by whole blocks and then by single
// bytes, so not one byte is left. Remove it again to give the room back. False when it cannot be
// made.
inline bool use_up_room(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
    return true;
}

// Leaves the tmpfs mounted at `mount_point` (a volume) without a free inode: its inode count becomes
// the number in use, so no new name can be made there while renames and removals still work. False
// when it cannot be done.
inline bool use_up_inodes(const std::string &mount_point)
{
    struct statfs fs {};
    if (::statfs(mount_point.c_str(), &fs) != 0) {
        return false;
    }
    const std::string options = "nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree);
    return ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
}

} // namespace sandbox
