/*
 * Runs benchmark steps inside a sandboxed device and gets their measurements back as text. Each
 * step prints "bench.key=value" lines through Say, and the host side parses the captured stdout
 * with Values and Get, where a missing key reads as -1. RunMendrun starts the updater from a host
 * descriptor, optionally under ptrace to measure memory, CPU time, process counts and the delay
 * after decompression. RunTools, RunFlashcp and RunSpawnCost time host tools, and RunFlashPhase
 * calls the patch library directly on one processor. Failures come back as Describe's text.
 */
#include "bench_runs.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench_patch.h"
#include "patch_info.h"

namespace bench {

namespace {

// The monotonic clock keeps durations unaffected by wall-clock changes.
double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Say(const char *key, double value)
{
    // Nine significant digits. The flush puts each line out before a later fork or exit, so no
    // copy of the stdio buffer repeats it.
    std::printf("bench.%s=%.9g\n", key, value);
    std::fflush(stdout);
}

std::map<std::string, double> Values(const std::string &out)
{
    std::map<std::string, double> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // The key is the text between the 6-character prefix and the first '='; for example,
        // "bench.cpu_s=1.5" gives cpu_s = 1.5. A repeated key keeps its last value, and a value
        // that is not a number makes stod throw.
        if (line.rfind("bench.", 0) == 0 && eq != std::string::npos)
            m[line.substr(6, eq - 6)] = std::stod(line.substr(eq + 1));
    }
    return m;
}

double Get(const std::map<std::string, double> &m, const char *key)
{
    const auto it = m.find(key);
    // -1 for a missing key; callers cast it to int, so a missing status reads as -1 and counts as
    // a failure.
    return it == m.end() ? -1 : it->second;
}

// What went wrong in a run: its standard error and the last lines it logged.
std::string Describe(const sandbox::Result &r)
{
    std::string text = r.describe();
    // The last 12 log messages, or all of them when there are fewer.
    const size_t from = r.log.size() > 12 ? r.log.size() - 12 : 0;
    for (size_t i = from; i < r.log.size(); ++i)
        text += "\n  log: " + r.log[i].message;
    return text;
}

// Keeps the calling process, and what it starts, on that one processor.
bool RunOn(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // pid 0 is the calling thread; processes forked afterwards inherit the mask.
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

sandbox::RunOptions Options(const char *cwd)
{
    sandbox::RunOptions o;
    o.cwd = cwd;
    o.timeout = std::chrono::minutes(30);
    return o;
}


// Peak resident size in kB from the VmHWM line of /proc/PID/status, or -1 when the file cannot be
// opened or has no such line.
int64_t VmHwmKB(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// User plus system time of the process itself (not of its children), from /proc/PID/stat.
double CpuSeconds(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return -1;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The fields after the command name, which ends at the last ')': state is field 3, utime 14.
    const char *p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    // The scan skips fields 3 to 13 and reads utime (14) and stime (15) in clock ticks. For
    // example, 250 ticks at 100 per second gives 2.5 s.
    if (p == nullptr ||
        std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Compares the base name of the /proc/PID/exe target with "xz", so any path ending in /xz matches.
// An unreadable link gives false.
bool ExecsXz(pid_t pid)
{
    char path[64], exe[4096];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    const ssize_t n = readlink(path, exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    exe[n] = '\0';
    const char *base = std::strrchr(exe, '/');
    return std::strcmp(base != nullptr ? base + 1 : exe, "xz") == 0;
}

// In the sandboxed child: follows mendrun and every process it starts, stopping them only at
// forks, execs, exits and signals. mendrun's own peak memory is read at its exit stop, while its
// memory still exists; the decompression child is the process whose child execs xz.
int Trace(pid_t pid)
{
    int status = 0;
    // The child stops itself right after PTRACE_TRACEME, so options can be set before it execs.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return 1;
    // EXITKILL kills the tracees if the tracer dies, TRACEEXIT gives the exit stop, and the fork,
    // vfork and clone options make every new process traced automatically.
    const long options = PTRACE_O_EXITKILL | PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0)
        return 1;
    const double start = Now();
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    // Maps each new process to the one that created it; only processes seen at a fork event get an
    // entry.
    std::map<pid_t, pid_t> parent;
    pid_t decompress = -1;
    double decompressEnd = -1, next = -1;
    int processes = 0, allProcesses = 0;
    for (;;) {
        struct rusage ru {};
        // __WALL also waits for clone children. The loop ends on any wait4 error other than EINTR.
        const pid_t w = wait4(-1, &status, __WALL, &ru);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (w == pid) {
                Say("seconds", Now() - start);
                Say("status", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                // Only mendrun's own end is reported; other ends are just reaped.
                Say("wait4_kb", static_cast<double>(ru.ru_maxrss));
            }
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        // Event stops carry the event number in bits 16 to 23 of the status; plain signal stops
        // have 0 there.
        const int event = (status >> 16) & 0xFF;
        long deliver = 0;
        if (event == PTRACE_EVENT_EXIT) {
            if (w == pid) {
                Say("hwm_kb", static_cast<double>(VmHwmKB(pid)));
                Say("cpu_s", CpuSeconds(pid));
                Say("processes", processes);
                Say("all_processes", allProcesses);
            }
            if (w == decompress)
                decompressEnd = Now();
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, w, nullptr, &child);
            parent[static_cast<pid_t>(child)] = w;
            ++allProcesses;
            if (w == pid)
                ++processes;
            // delay_ms is the time from the decompression process's exit stop to mendrun's next
            // fork. It is reported once, because next stays set.
            if (w == pid && decompressEnd >= 0 && next < 0) {
                next = Now();
                Say("delay_ms", (next - decompressEnd) * 1e3);
            }
        } else if (event == PTRACE_EVENT_EXEC) {
            if (ExecsXz(w) && parent.count(w) != 0)
                decompress = parent[w];
        } else if (WSTOPSIG(status) != SIGSTOP) {
            // A real signal: hand it on. (SIGSTOP is only the stop of a newly followed process.)
            deliver = WSTOPSIG(status);
        }
        // Every stop is resumed. deliver is 0 for event stops and SIGSTOP, so those are not passed
        // on.
        ptrace(PTRACE_CONT, w, nullptr, reinterpret_cast<void *>(deliver));
    }
    return 0;
}

} // namespace

MendrunRun RunMendrun(sandbox::Device &dev, bool traced)
{
    // Opened on the host and executed by descriptor inside the root, as Device::exec_host does.
    const int bin = open(MENDRUN_BINARY, O_RDONLY | O_CLOEXEC);
    if (bin < 0)
        throw std::runtime_error("cannot open " MENDRUN_BINARY);
    std::vector<std::string> env = sandbox::default_env();
    sandbox::Result r = dev.run(
        [&]() -> int {
            std::string arg0 = std::string(kPatchDir) + "/mendrun";
            char x[] = "-x";
            char *argv[] = {arg0.data(), x, nullptr};
            std::vector<char *> envp;
            for (std::string &e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            // Empties all stdio buffers so the forked child does not write them a second time.
            std::fflush(nullptr);
            const double start = Now();
            const pid_t pid = fork();
            if (pid == 0) {
                // Any tracing failure exits 126 and a failed fexecve exits 127, both seen as the
                // run's status.
                if (traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0))
                    _exit(126);
                fexecve(bin, argv, envp.data());
                _exit(127);
            }
            if (pid < 0)
                return 1;
            // Trace times from after the first stop, so traced runs do not use this start.
            if (traced)
                return Trace(pid);
            // Untraced runs report only seconds and status; the other fields read -1.
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Say("seconds", Now() - start);
            Say("status", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return 0;
        },
        Options("/"));
    close(bin);
    const auto v = Values(r.out);
    MendrunRun run;
    run.status = static_cast<int>(Get(v, "status"));
    run.seconds = Get(v, "seconds");
    run.hwmKB = static_cast<int64_t>(Get(v, "hwm_kb"));
    run.wait4KB = static_cast<int64_t>(Get(v, "wait4_kb"));
    run.delayMs = Get(v, "delay_ms");
    run.cpuSeconds = Get(v, "cpu_s");
    run.processes = static_cast<int>(Get(v, "processes"));
    run.allProcesses = static_cast<int>(Get(v, "all_processes"));
    // The run also fails when the callback itself did not exit 0.
    if (run.status != 0 || !r.exited_with(0))
        run.err = Describe(r);
    return run;
}

ToolsRun RunTools(sandbox::Device &dev)
{
    sandbox::Result r = dev.run(
        [] {
            // Three timed steps in order, with failure codes 1 to 3: decompress the archive into
            // the volume, checksum the tar and flash both images.
            const std::string archive = std::string(kPatchDir) + "/hda1.tgz";
            const std::string target = std::string(kVolume) + "/VexaUpgrade.tar";
            const std::string zImage = std::string(kPatchDir) + "/zImage";
            const std::string rd = std::string(kPatchDir) + "/rd.bin";
            double t = Now();
            if (Spawn({"/usr/bin/xz", "-cd", "--", archive.c_str()}, target.c_str()) != 0)
                return 1;
            Say("xz", Now() - t);
            t = Now();
            // The relative name works because Options(kVolume) makes the volume the working
            // directory.
            if (Spawn({"/usr/bin/cksum", "-o", "3", "--", "VexaUpgrade.tar"}) != 0)
                return 2;
            Say("cksum", Now() - t);
            t = Now();
            if (Spawn({"/usr/sbin/flashcp", "-A", "--", zImage.c_str(), "/dev/mtd1"}) != 0 ||
                Spawn({"/usr/sbin/flashcp", "-A", "--", rd.c_str(), "/dev/mtd2"}) != 0)
                return 3;
            Say("flashcp", Now() - t);
            return 0;
        },
        Options(kVolume));
    const auto v = Values(r.out);
    // Fields in order: xz, cksum, flashcp, then the error text. A step that did not run reads -1.
    ToolsRun run{Get(v, "xz"), Get(v, "cksum"), Get(v, "flashcp"), {}};
    if (!r.exited_with(0))
        run.err = Describe(r);
    return run;
}

double RunFlashPhase(sandbox::Device &dev, int cpu, std::string &err)
{
    sandbox::Result r = dev.run(
        [cpu] {
            if (!RunOn(cpu))
                return 3;
            UpdtRawFlashTablesReset();
            std::vector<FIS_DIR_ENTRY> dir;
            // Reads whole FIS_DIR_ENTRY records until a short read or a record whose first name
            // byte is 0xFF. A device that cannot be opened gives an empty directory.
            const int fd = open("/dev/mtd5", O_RDONLY | O_CLOEXEC);
            FIS_DIR_ENTRY rec;
            while (fd >= 0 && read(fd, &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec) &&
                   static_cast<uint8_t>(rec.name[0]) != 0xFF)
                dir.push_back(rec);
            if (fd >= 0)
                close(fd);
            const auto count = static_cast<int32_t>(dir.size());
            if (UPDTInitPatchInfo(dir.data(), count) != 0)
                return 1;
            // Only UPDTDoPatch is timed, not the reading of the directory or UPDTInitPatchInfo.
            const double t = Now();
            if (UPDTDoPatch(dir.data(), count) != 0)
                return 2;
            Say("seconds", Now() - t);
            return 0;
        },
        Options(kPatchDir));
    // Any nonzero callback status, 1 to 3 included, counts as a failure and gives -1.
    if (!r.exited_with(0))
        err = Describe(r);
    return r.exited_with(0) ? Get(Values(r.out), "seconds") : -1;
}

double RunFlashcp(sandbox::Device &dev, int cpu, std::string &err)
{
    sandbox::Result r = dev.run(
        [cpu] {
            if (!RunOn(cpu))
                return 2;
            const std::string zImage = std::string(kPatchDir) + "/zImage";
            const std::string rd = std::string(kPatchDir) + "/rd.bin";
            const double t = Now();
            if (Spawn({"/usr/sbin/flashcp", "-A", "--", zImage.c_str(), "/dev/mtd1"}) != 0 ||
                Spawn({"/usr/sbin/flashcp", "-A", "--", rd.c_str(), "/dev/mtd2"}) != 0)
                return 1;
            Say("seconds", Now() - t);
            return 0;
        },
        Options("/"));
    if (!r.exited_with(0))
        err = Describe(r);
    return r.exited_with(0) ? Get(Values(r.out), "seconds") : -1;
}

double RunSpawnCost(sandbox::Device &dev)
{
    sandbox::Result r = dev.run(
        [] {
            // Averaged over 20 spawns; for example, 0.1 s in total gives 5 ms.
            constexpr int kTimes = 20;
            const double t = Now();
            for (int i = 0; i < kTimes; ++i)
                if (Spawn({"/bin/true"}) != 0)
                    return 1;
            Say("ms", (Now() - t) * 1e3 / kTimes);
            return 0;
        },
        Options("/"));
    return r.exited_with(0) ? Get(Values(r.out), "ms") : -1;
}

} // namespace bench
