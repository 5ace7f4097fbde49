#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <limits>

#include "analyze.h"
#include "core.h"
#include "platform.h"
#include "progress.h"

namespace {

constexpr char kszRaidDevice[] = "/dev/md0";
// The system partition of a resizeable layout grows to this size (KB) when the system starts.
constexpr uint64_t kResizedKB = 361431;

// The system partition's capacity in KB, or -1 when it cannot be found.
int64_t CapacityKB()
{
    if (VLIBCConfSupportRaid()) {
        const int fd = open(kszRaidDevice, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            UPDT_LOG("Failed to open [%s]", kszRaidDevice);
            return -1;
        }
        uint64_t cb = 0;
        const int ret = ioctl(fd, BLKGETSIZE64, &cb);
        close(fd);
        if (ret != 0) {
            UPDT_LOG("Failed to ioctl get size [BLKGETSIZE64]");
            return -1;
        }
        // A large array keeps its full size: cutting it to 32 bits of KB could make a big array
        // look small (or a small remainder look big).
        return static_cast<int64_t>(cb >> 10);
    }
    uint64_t start = 0;
    uint32_t typeId = 0;
    const int64_t sectors = RCPartitionConfigs(1, "/dev/sda", &start, &typeId);
    if (sectors < 0) {
        UPDT_LOG("RCPartitionConfigs(/dev/sda1) failed");
        return -1;
    }
    if (UPDTIsSystemPartitionResizeable(static_cast<uint64_t>(sectors)) == 1) {
        return static_cast<int64_t>(kResizedKB);
    }
    return sectors / 2;
}

} // namespace

int UPDTIsSystemPartitionSufficient(int64_t extractSizeKB)
{
    const int64_t capacity = CapacityKB();
    if (capacity < 0) {
        return 0;
    }
    // An extraction size so large that the sum overflows can never fit.
    int64_t need = 0;
    const bool overflow = __builtin_add_overflow(extractSizeKB, int64_t{10239}, &need);
    if (!overflow && need < capacity) {
        return 1;
    }
    int64_t shown = 0;
    if (__builtin_add_overflow(extractSizeKB, int64_t{10240}, &shown)) {
        shown = std::numeric_limits<int64_t>::max();
    }
    UPDT_LOG("System Partition is not sufficient. (%llu < %lld)", static_cast<unsigned long long>(capacity),
             static_cast<long long>(shown));
    return 0;
}
