#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

void vlibc::ExecvAsOwner(const char *szPath, char *const rgszArgv[])
{
    // O_PATH: no read permission needed and a FIFO put in place cannot block the open. The owner is
    // read from this descriptor and this descriptor is executed: what was checked is what runs.
    int fd = open(szPath, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (!CredentialsSwitchByExecutableFd(fd, szPath)) {
        close(fd);
        return;
    }
    fexecve(fd, rgszArgv, environ);
    // A script's interpreter opens the script through /dev/fd, so its descriptor must survive the
    // exec; only then is it left open for the program.
    if (errno == ENOENT && fcntl(fd, F_SETFD, 0) == 0) {
        fexecve(fd, rgszArgv, environ);
    }
    close(fd);
}
