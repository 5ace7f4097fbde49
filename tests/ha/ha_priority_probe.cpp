// A program for the priority bracket's sandbox tests. The bracket decides by the command line of
// its process, so the test starts this program with exactly the command line (argument vector) a
// case needs: the command line then never depends on how the test itself was started.
//
// The environment's HA_PRIORITY_PROBE="DEPTH NICE IOLEVEL OOM" says what to do: start from nice
// NICE, best-effort I/O level IOLEVEL and oom_score_adj OOM, open DEPTH (1 or 2) nested brackets and
// print "<values inside the outermost bracket, after any inner one has closed> | <values after it>",
// each as "nice io oom_score_adj". Exit 0, or 2 without a usable HA_PRIORITY_PROBE.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ha.h"

namespace {

constexpr int kBestEffort = 2 << 13;

int ReadProcNumber(const char *path)
{
    int n = INT_MIN;
    std::ifstream in(path);
    in >> n;
    return n;
}

std::string Values()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    const long io = syscall(SYS_ioprio_get, 1, getpid());
    return std::to_string(nice) + " " + std::to_string(io) + " " +
           std::to_string(ReadProcNumber("/proc/self/oom_score_adj"));
}

} // namespace

int main()
{
    const char *szProbe = std::getenv("HA_PRIORITY_PROBE");
    int depth = 0, nice = 0, ioLevel = 0, oomScoreAdj = 0;
    if (szProbe == nullptr ||
        std::sscanf(szProbe, "%d %d %d %d", &depth, &nice, &ioLevel, &oomScoreAdj) != 4 ||
        (depth != 1 && depth != 2)) {
        return 2;
    }
    setpriority(PRIO_PROCESS, 0, nice);
    syscall(SYS_ioprio_set, 1, getpid(), kBestEffort | ioLevel);
    std::ofstream("/proc/self/oom_score_adj") << oomScoreAdj << "\n";
    std::string seen;
    {
        HAPriorityBracket outer;
        if (depth == 2) {
            HAPriorityBracket inner;
        }
        seen = Values();
    }
    std::printf("%s | %s", seen.c_str(), Values().c_str());
    return 0;
}
