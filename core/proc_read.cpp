/*
 * Reads once from a descriptor, making at most three attempts while a signal interrupts the read;
 * errno is put back to its value on entry, so a failure shows only as -1.
 */
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

ssize_t VLIBCProcRead(int32_t fd, void *pBuf, size_t cbBuf)
{
    const int errSaved = errno;
    ssize_t ret = -1;
    if (fd < 0 || !pBuf || cbBuf == 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
    } else {
        for (int i = 0; i < 3; ++i) {
            errno = 0;
            ret = read(fd, pBuf, cbBuf);
            if (ret != -1 || errno != EINTR) {
                break;
            }
        }
    }
    errno = errSaved;
    return ret;
}
