/*
 * Holds file helpers for flash updates. ReadFull keeps reading until cb bytes arrive or the file
 * ends. ReadExactly and DeviceHolds build on it to load a file and to compare a device's leading
 * bytes with a buffer. WriteBack unlocks and erases a partition, writes the buffer, then checks it
 * through DeviceHolds. RunCommand runs a program through VLIBCExec and logs a non-zero status.
 */
#include "rawflash_internal.h"

#include "core.h"
#include "patch_info.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace updt {

int64_t ReadFull(int fd, uint8_t *p, uint64_t cb)
{
    uint64_t done = 0;
    // Returns fewer than cb bytes only at end of file. Any error other than EINTR gives -1,
    // dropping the count already read.
    while (done < cb) {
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
    // A 16-character name fills the array with no terminating NUL, so strnlen stops at 16.
    return std::string(name, strnlen(name, sizeof name));
}

std::string PatchDir()
{
    char szDir[PATH_MAX];
    if (getcwd(szDir, sizeof szDir) == nullptr)
        return ".";
    return szDir;
}

int RunCommand(const char *szShown, const char *szPath, const char *szArg1, const char *szArg2,
               const char *szArg3, const char *szArg4)
{
    int ret = VLIBCExec(szPath, szArg1, szArg2, szArg3, szArg4);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
               __func__, __LINE__, szShown, ret);
        return -1;
    }
    return 0;
}

bool ReadExactly(const char *szPath, uint64_t cb, std::vector<uint8_t> &out)
{
    Fd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // out is resized to cb zeros before reading; on a short read its tail stays zero.
    out.assign(cb, 0);
    return ReadFull(fd.get(), out.data(), cb) == static_cast<int64_t>(cb);
}

bool DeviceHolds(const char *szDevice, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> now;
    // Only the first data.size() device bytes are compared. An empty buffer matches any device
    // that opens.
    return ReadExactly(szDevice, data.size(), now) && now == data;
}

bool WriteBack(const char *szDevice, const std::vector<uint8_t> &data)
{
    if (VEXAMTDUnlockPartition(szDevice) != 0 || VEXAMTDErasePartition(szDevice) != 0)
        return false;
    {
        Fd fd(open(szDevice, O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return false;
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A write of zero bytes counts as failure rather than looping forever.
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
    }
    // Success means the device reads back as data.
    return DeviceHolds(szDevice, data);
}

} // namespace updt
