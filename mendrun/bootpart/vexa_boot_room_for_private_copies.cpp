#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "boot_partition.h"
#include "boot_partition_internal.h"

namespace {

// The blocks a file of cb bytes takes on a file system of cbBlock-byte blocks, with room for the
// block maps of a file system that keeps them beside the data (one per cbBlock / 4 blocks, and
// two more for the maps of maps): counted high, so a copy judged to fit does.
uint64_t BlocksFor(uint64_t cb, uint64_t cbBlock)
{
    const uint64_t data = (cb + cbBlock - 1) / cbBlock;
    return data + data / (cbBlock / 4) + 2;
}

} // namespace

bool VEXABootRoomForPrivateCopies(const std::vector<VexaBootCopy> &copies)
{
    struct statvfs vfs {};
    if (statvfs(kszVexaBootMount, &vfs) != 0 || vfs.f_frsize < 512) {
        return false;
    }
    const uint64_t cbBlock = vfs.f_frsize;
    uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * cbBlock;
    // A file system that reports no inode count at all (vfat) makes a file wherever it has blocks.
    const bool fCountsInodes = vfs.f_files != 0;
    uint64_t inodes = static_cast<uint64_t>(vfs.f_favail);
    for (const VexaBootCopy &copy : copies) {
        if (copy.cbSource > room) {
            return false;
        }
        const uint64_t need = BlocksFor(copy.cbSource, cbBlock) * cbBlock;
        if (need > room || (fCountsInodes && inodes == 0)) {
            return false;
        }
        room -= need;
        inodes -= fCountsInodes ? 1 : 0;
        // Once renamed over its target, the copy gives back what the replaced file took, when no
        // other name keeps it.
        struct stat st {};
        if (lstat(copy.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            room += static_cast<uint64_t>(st.st_blocks) * 512;
            inodes += fCountsInodes ? 1 : 0;
        }
    }
    return true;
}
