#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform_internal.h"

uint32_t VEXAPatchChecksumCompare(const char *szCrc, const char *szSize)
{
    if (szCrc == nullptr || szSize == nullptr) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    // Read only the file the verifier left there, never one a link in /tmp points to.
    vexa::UniqueFd fd(open(kszVexaChecksumRef, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return VLIB_ERR_OPEN;
    }
    char buf[512];
    const ssize_t n = VLIBCProcRead(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    buf[n] = '\0';
    return vexa::ChecksumRefCompare(buf, szCrc, szSize);
}
