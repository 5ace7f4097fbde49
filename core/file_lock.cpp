#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "core_internal.h"

namespace {
enum class Attempt { Held, NotAll, Refused };

// One pass over the table in its order. Whatever this pass took is given back unless it ends with
// every resource of the mask held.
Attempt TryOnce(uint32_t u32Want, int op)
{
    uint32_t u32Touched = 0;
    uint32_t u32Held = 0;
    for (VLIBFileLockEntry *pRow = VLIBCFileLockTableGet(); pRow->u32Bit != 0; ++pRow) {
        if (!(pRow->u32Bit & u32Want)) {
            continue;
        }
        if (pRow->fp) {
            ++pRow->cRef;
            u32Touched |= pRow->u32Bit;
            // flock would turn a held shared lock into an exclusive one by releasing it first, and
            // another process could slip in between: refuse instead of pretending to hold it.
            if ((pRow->op & LOCK_SH) && (op & LOCK_EX)) {
                VLIBCFileUnlock(u32Touched);
                return Attempt::Refused;
            }
            u32Held |= pRow->u32Bit;
            continue;
        }
        int fd = open(pRow->szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        FILE *fp = fdopen(fd, "r");
        if (!fp) {
            close(fd);
            continue;
        }
        pRow->fp = fp;
        pRow->cRef = 1;
        u32Touched |= pRow->u32Bit;
        if (flock(fd, op) != 0) {
            VLIBCFileUnlock(u32Touched);
            return Attempt::NotAll;
        }
        pRow->op = op;
        u32Held |= pRow->u32Bit;
    }
    if (u32Held == u32Want) {
        return Attempt::Held;
    }
    VLIBCFileUnlock(u32Touched);
    return Attempt::NotAll;
}
} // namespace

int VLIBCFileLock(uint32_t u32Mask, int32_t i32Timeout)
{
    const int op = static_cast<int>(u32Mask & 0xFu);
    if (op != LOCK_SH && op != LOCK_EX && op != (LOCK_SH | LOCK_NB) && op != (LOCK_EX | LOCK_NB)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (VLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    const uint32_t u32Want = u32Mask & ~0xFu;
    // In hundredths of a second; 64 bits so a long timeout cannot wrap.
    const int64_t i64Limit = int64_t{i32Timeout} * 100;
    int64_t i64Elapsed = 0;
    for (;;) {
        if (i32Timeout != -1 && i64Elapsed > i64Limit) {
            VLIBC_ERR(VLIB_ERR_LOCK);
            return -1;
        }
        switch (TryOnce(u32Want, op)) {
        case Attempt::Held:
            return 0;
        case Attempt::Refused:
            VLIBC_ERR(VLIB_ERR_LOCK);
            return -1;
        case Attempt::NotAll:
            break;
        }
        if (i32Timeout == 0) {
            VLIBC_ERR(VLIB_ERR_LOCK);
            return -1;
        }
        usleep(50000);
        i64Elapsed += 5;
    }
}
