/*
 * Points standard input, output and error at /dev/null, and does nothing when it cannot be opened.
 */
#include <fcntl.h>
#include <unistd.h>

#include "core_internal.h"

void vlibc::StdioToDevNull()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    // When open returned 0, 1 or 2, fd is now one of the standard streams and must stay open.
    if (fd > 2) {
        close(fd);
    }
}
