/*
 * Runs a shell script in a forked child that keeps only PATH, has the null device on its standard
 * streams and runs in its own session from "/", then waits for the child's exit code.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_pending.h"

int UpdtRunShellScript(const char *szScript)
{
    if (szScript == nullptr) {
        return -1;
    }
    // Flushing first keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const char *szPathEnv = getenv("PATH");
        // PATH is copied before clearenv, which may free the string getenv returned.
        std::string path = szPathEnv != nullptr ? szPathEnv : "";
        clearenv();
        if (szPathEnv != nullptr) {
            setenv("PATH", path.c_str(), 1);
        }
        const int fdNull = open("/dev/null", O_RDWR);
        if (fdNull >= 0) {
            dup2(fdNull, 0);
            dup2(fdNull, 1);
            dup2(fdNull, 2);
            if (fdNull > 2) {
                close(fdNull);
            }
        }
        setsid();
        if (chdir("/") != 0) {
            // the script names its own files; a failed change of directory does not stop it
        }
        char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("--"),
                              const_cast<char *>(szScript), nullptr};
        execv("/bin/sh", argv);
        // Reached only when execv failed; _exit skips the parent's exit handlers and stdio
        // buffers.
        _exit(255);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno == ECHILD ? 0 : -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
