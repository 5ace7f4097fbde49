/*
 * Forks and returns fork's result to both sides; only the child restores default signal handling
 * and calls vlibc::StdioToDevNull, and a fork failure is logged and gives -1.
 */
#include <syslog.h>
#include <unistd.h>

#include "core_internal.h"

int32_t VLIBCProcForkCloseIO()
{
    pid_t pid = fork();
    if (pid < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d fork error, errno=%m", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (pid == 0) {
        VLIBCProcSignalsDefault();
        vlibc::StdioToDevNull();
    }
    return pid;
}
