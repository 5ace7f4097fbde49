#include <sys/wait.h>
#include <syslog.h>

#include <cstdlib>

#include "execute.h"

int32_t UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) {
        return -1;
    }
    // Only the exit status counts: a shell that could not start, that exited non-zero or that
    // was ended by a signal (reported as 128 + the signal, as the shell reports it) fails.
    const int status = std::system(szCmd);
    int32_t ret;
    if (status == -1) {
        ret = -1;
    } else if (WIFEXITED(status)) {
        ret = WEXITSTATUS(status);
        if (ret == 0) {
            return 0;
        }
    } else if (WIFSIGNALED(status)) {
        ret = 128 + WTERMSIG(status);
    } else {
        ret = -1;
    }
    syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
           "UPDTExecute", __LINE__, szCmd, ret);
    return -1;
}
