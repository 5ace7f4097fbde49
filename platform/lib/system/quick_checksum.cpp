#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform_internal.h"

namespace {

struct Triple {
    int32_t position;
    int32_t byteSum;
    int32_t size;
};

// Files that are never read stand for themselves by fixed triples, so a list line can pin a
// device node or FIFO without touching it.
constexpr Triple kBlockDevice{117, 2552, 0};
constexpr Triple kCharDevice{130, 1814, 0};
constexpr Triple kFifo{51, 1824, 0};
constexpr Triple kEmptyFile{0, 2767, 0};

void Put(const Triple &t, int32_t *pPosition, int32_t *pByteSum, int32_t *pSize)
{
    *pPosition = t.position;
    *pByteSum = t.byteSum;
    *pSize = t.size;
}

// Moves the sample so that the bytes read lie inside the file. A position written by this rule
// is left where it is when read back, so a stored line verifies against the same bytes.
int64_t SamplePosition(int64_t p, int64_t size)
{
    if (p + 3 < size) {
        return p;
    }
    if (p > 3) {
        return p - 4;
    }
    if (size > 3) {
        return size - 4;
    }
    return 0;
}

} // namespace

uint32_t VEXAQuickChecksum(const char *szPath, int32_t *pPosition, int32_t *pByteSum, int32_t *pSize)
{
    if (szPath == nullptr || pPosition == nullptr || pByteSum == nullptr || pSize == nullptr) {
        return VLIB_ERR_BAD_PARAMETER;
    }
    struct stat st {};
    if (lstat(szPath, &st) != 0) {
        return VLIB_ERR_STAT;
    }
    if (S_ISBLK(st.st_mode)) {
        Put(kBlockDevice, pPosition, pByteSum, pSize);
        return 0;
    }
    if (S_ISCHR(st.st_mode)) {
        Put(kCharDevice, pPosition, pByteSum, pSize);
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        Put(kFifo, pPosition, pByteSum, pSize);
        return 0;
    }
    if (st.st_size == 0) {
        Put(kEmptyFile, pPosition, pByteSum, pSize);
        return 0;
    }
    // Sizes, positions and sums of a list are 32-bit signed: a larger file cannot be pinned.
    if (st.st_size > INT32_MAX) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    const int64_t size = st.st_size;
    const int64_t p = *pPosition < 0 ? static_cast<int64_t>(random()) % size : int64_t{*pPosition} - size;
    if (p < 0) {
        return VLIB_ERR_CHECKSUM_POSITION;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link is not followed: its length and the position itself pin it.
        Put(Triple{static_cast<int32_t>(p), static_cast<int32_t>(p), static_cast<int32_t>(size)}, pPosition,
            pByteSum, pSize);
        return 0;
    }

    VLIBFd fd(open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return VLIB_ERR_OPEN;
    }
    const int64_t at = SamplePosition(p, size);
    if (lseek64(fd.get(), at, SEEK_SET) != at) {
        return VLIB_ERR_SEEK;
    }
    unsigned char word[4] = {0, 0, 0, 0};
    const size_t cbWant = size < 4 ? static_cast<size_t>(size) : 4;
    size_t cbGot = 0;
    while (cbGot < cbWant) {
        const ssize_t n = read(fd.get(), word + cbGot, cbWant - cbGot);
        if (n <= 0) {
            break;
        }
        cbGot += static_cast<size_t>(n);
    }
    if (cbGot < cbWant) {
        return VLIB_ERR_READ;
    }
    Put(Triple{static_cast<int32_t>(at), word[0] + word[1] + word[2] + word[3], static_cast<int32_t>(size)},
        pPosition, pByteSum, pSize);
    return 0;
}
