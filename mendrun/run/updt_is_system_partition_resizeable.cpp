/*
 * Tells whether the first disk has the layout whose system partition can grow. Partition 3 must
 * start past the threshold sector, and partition 1 must have one of two exact sizes.
 */
#include "analyze.h"
#include "platform.h"
#include "progress.h"

namespace {
// Partition 3 of the resizeable layouts starts beyond this sector.
constexpr uint64_t kPart3StartMin = 1333331;
} // namespace

int UPDTIsSystemPartitionResizeable(uint64_t part1Sectors)
{
    uint64_t start = 0;
    uint32_t typeId = 0;
    if (RCPartitionConfigs(3, "/dev/sda", &start, &typeId) < 0) {
        UPDT_LOG("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (start <= kPart3StartMin) {
        UPDT_LOG("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    return part1Sectors == 530082 || part1Sectors == 273042 ? 1 : 0;
}
