#include <string>

#include "platform_internal.h"

uint32_t VEXAPatchChecksumCompare(const char *szCrc, const char *szSize)
{
    if (szCrc == nullptr || szSize == nullptr) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    // Read only the file the verifier left there (root's, that only root may write, one name),
    // never one a link in /tmp points to or another user put under the name.
    VLIBFd fd(VLIBCFileOpenTrusted(kszVexaChecksumRef, VLIBC_TRUST_ROOT));
    if (!fd) {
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
