#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core_pending.h"

int UpdtErrorLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    FILE *pf = std::fopen(szPath, "a+e");
    if (pf == nullptr) {
        return -1;
    }
    int ret = 0;
    if (std::fputs(szText, pf) < 0 || std::fputc('\n', pf) == EOF) {
        ret = -1;
    }
    std::fflush(pf);
    fsync(fileno(pf));
    std::fclose(pf);
    return ret;
}

namespace {

std::string_view Trim(std::string_view sv)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = sv.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return sv.substr(first, sv.find_last_not_of(kBlanks) - first + 1);
}

std::string_view Unquote(std::string_view sv)
{
    if (sv.size() >= 2 && sv.front() == '"' && sv.back() == '"') {
        return sv.substr(1, sv.size() - 2);
    }
    return sv;
}

} // namespace

int UpdtConfKeyIsYes(const char *szKey)
{
    if (szKey == nullptr) {
        return 0;
    }
    FILE *pf = std::fopen("/etc.defaults/vexainfo.conf", "re");
    if (pf == nullptr) {
        return 0;
    }
    int answer = 0;
    char szLine[4096];
    while (std::fgets(szLine, sizeof szLine, pf) != nullptr) {
        if (szLine[0] == '#' || szLine[0] == ';') {
            continue;
        }
        std::string_view line(szLine);
        const size_t eq = line.find('=');
        std::string_view key = Unquote(Trim(line.substr(0, eq)));
        if (key != szKey) {
            continue;
        }
        // The first matching line decides; "yes" in any case is the only true value.
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : Unquote(Trim(line.substr(eq + 1)));
        answer = value.size() == 3 && strncasecmp(value.data(), "yes", 3) == 0;
        break;
    }
    std::fclose(pf);
    return answer;
}

int UpdtRunShellScript(const char *szScript)
{
    if (szScript == nullptr) {
        return -1;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const char *szPathEnv = getenv("PATH");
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
