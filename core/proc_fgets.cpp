#include <cerrno>
#include <cstdio>

#include "core_internal.h"

char *VLIBCProcFgets(char *szBuf, int32_t cbBuf, FILE *fp)
{
    // errno is given back as it was, so callers' own errno reports are not disturbed.
    const int errSaved = errno;
    char *ret = nullptr;
    if (!szBuf || cbBuf < 1 || !fp) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
    } else {
        for (int i = 0; i < 3; ++i) {
            errno = 0;
            ret = std::fgets(szBuf, cbBuf, fp);
            // Success, end of file (errno still 0) or a failure other than an interruption.
            if (ret || errno != EINTR) {
                break;
            }
        }
    }
    errno = errSaved;
    return ret;
}
