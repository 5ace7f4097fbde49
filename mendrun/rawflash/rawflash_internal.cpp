/*
 * Low-level helpers for the raw-flash backup and rollback. They cover retrying reads and writes,
 * building paths under the working directory, dumping a device into a file, running a flash writer
 * without a shell, removing a tree and writing a buffer back into a partition. Paths come from
 * getcwd, so every path depends on the working directory at the time of the call. ReadFull and
 * WriteFull underlie DumpDevice, ReadExactly and WriteBack, and WriteBack verifies through
 * DeviceHolds.
 */
#include "rawflash_internal.h"

#include "core.h"
#include "patch_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace updt {

int64_t ReadFull(int fd, uint8_t *p, uint64_t cb)
{
    uint64_t done = 0;
    while (done < cb) {
        // Interrupted reads are retried and short reads continue; at end of file the short count
        // is returned, e.g. 100 for a 100-byte file read with cb of 128 KiB.
        ssize_t n = read(fd, p + done, cb - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

std::string RecordName(const char (&name)[16])
{
    // strnlen stops at 16, so a full 16-character name without a NUL gives 16 bytes and is never
    // read past.
    return std::string(name, strnlen(name, sizeof name));
}

std::string PatchDir()
{
    char szDir[PATH_MAX];
    // When getcwd fails, for example on a path longer than PATH_MAX, "." makes every derived path
    // relative.
    if (getcwd(szDir, sizeof szDir) == nullptr)
        return ".";
    return szDir;
}

std::string BackupDir()
{
    return PatchDir() + "/b@ckup";
}

std::string DumpPath(const char (&name)[16])
{
    // A record named "zImage" gives "<cwd>/b@ckup/mtd_zImage".
    return BackupDir() + "/mtd_" + RecordName(name);
}

bool DumpIsWhole(const std::string &path, uint64_t size)
{
    struct stat st;
    // A missing file, a directory or a size off by one byte all count as not whole.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

void FillFromRecord(PATCH_INFO &row, const FIS_DIR_ENTRY &rec)
{
    row.ulPartSize = rec.size;
    row.ulImgLen = rec.data_length;
    row.ulStart = rec.flash_base;
    // Whole erase blocks of the partition minus the blocks the data needs, rounded up. Size
    // 0x40000, data 0x30001 and blocks of 0x10000 give 4 - 4 = 0. The subtraction is done in 64
    // bits so it can go negative, and gEraseBlockSize must be nonzero.
    row.iBalance = static_cast<int32_t>(int64_t{rec.size / gEraseBlockSize} -
                                        static_cast<int64_t>(BlocksFor(rec.data_length, gEraseBlockSize)));
    row.iDelta = 0;
    row.fNeedUpdate = 0;
}

int RunFlashWriter(const char *szShown, const char *szPath, const char *szArg1, const char *szArg2,
                   const char *szArg3, const char *szArg4)
{
    // VLIBCProcExecl stops at the first NULL, so unused trailing arguments never reach the program.
    int ret = VLIBCProcExecl(szPath, VLIB_FORK_FLAGS_DEFAULT | VLIB_FORK_IGNORE_STOP, szArg1, szArg2, szArg3,
                             szArg4, static_cast<const char *>(nullptr));
    if (ret != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__,
                           __LINE__, __func__, __LINE__, szShown, ret);
        return -1;
    }
    return 0;
}

bool WriteFull(int fd, const uint8_t *p, uint64_t cb)
{
    uint64_t done = 0;
    while (done < cb) {
        ssize_t n = write(fd, p + done, cb - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write that accepts nothing would loop forever, so it is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

int DumpDevice(const char *szDevice, const char *szDump)
{
    VLIBFd in(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    // The rollback writes the dump back into the flash: root's alone, as its directory is.
    VLIBFd out(open(szDump, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    // Large reads: a flash partition is a few MiB, and each read of the device is a request.
    std::vector<uint8_t> buf(128 << 10);
    // A short last chunk is written, and the next read returns 0, which ends the loop.
    for (;;) {
        const int64_t n = ReadFull(in.get(), buf.data(), buf.size());
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        if (!WriteFull(out.get(), buf.data(), static_cast<uint64_t>(n)))
            return errno;
    }
    // fdatasync puts the dump on the disk before the caller relies on it.
    return fdatasync(out.get()) == 0 ? 0 : errno;
}

namespace {

// Removes the entry `name` of the directory dirfd, and everything under it when it is a directory.
int RemoveAt(int dirfd, const char *name)
{
    // A plain unlink is tried first; a name that is already gone counts as removed.
    if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT)
        return 0;
    const int unlinkErr = errno;
    // Only EISDIR or EPERM can mean a directory, so any other error is returned as it is.
    if (unlinkErr != EISDIR && unlinkErr != EPERM)
        return unlinkErr;
    // O_NOFOLLOW: a link put in place of the directory since is not a way out of the tree.
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno == ENOTDIR ? unlinkErr : errno;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        // errno is reset so that a null readdir can tell the end of the directory from an error.
        errno = 0;
        const dirent *e = readdir(dir);
        if (e == nullptr) {
            if (errno != 0 && err == 0)
                err = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Removal goes on after a failure and keeps only the first error, so as much as possible
        // is removed.
        if (const int r = RemoveAt(::dirfd(dir), e->d_name); r != 0 && err == 0)
            err = r;
    }
    closedir(dir);
    // A child that failed leaves the directory non-empty, so its own removal is not tried.
    if (err != 0)
        return err;
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace

int RemoveTree(const char *szPath)
{
    return RemoveAt(AT_FDCWD, szPath);
}

bool ReadExactly(const char *szPath, uint64_t cb, std::vector<uint8_t> &out)
{
    VLIBFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // The buffer is sized first; a file shorter than cb fails because ReadFull then returns fewer
    // bytes.
    out.assign(cb, 0);
    return ReadFull(fd.get(), out.data(), cb) == static_cast<int64_t>(cb);
}

bool DeviceHolds(const char *szDevice, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> now;
    // Only data.size() bytes are compared; the device's later bytes are ignored.
    return ReadExactly(szDevice, data.size(), now) && now == data;
}

bool WriteBack(const char *szDevice, const std::vector<uint8_t> &data)
{
    // The device is unlocked, then erased, and a failure of either stops before it is opened for
    // writing.
    if (VEXAMTDUnlockPartition(szDevice) != 0 || VEXAMTDErasePartition(szDevice) != 0)
        return false;
    {
        // The write descriptor lives only in this block, and the read-back opens the device on its
        // own.
        VLIBFd fd(open(szDevice, O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return false;
        if (!WriteFull(fd.get(), data.data(), data.size()))
            return false;
    }
    return DeviceHolds(szDevice, data);
}

} // namespace updt
