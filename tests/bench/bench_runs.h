// The timed runs of the benchmark, each in a device-root sandbox: the full update, the tools
// alone, the flash phase alone and flashcp alone. The figures come back from the sandboxed child
// as "bench.KEY=VALUE" lines on its standard output.
#pragma once

#include <cstdint>
#include <string>

#include "sandbox.h"

namespace bench {

struct MendrunRun {
    int status = -1;    // exit status of "mendrun -x"
    double seconds = 0; // from its start to its end
    // With `traced` only:
    int64_t hwmKB = -1;     // the peak resident set of the mendrun process itself (VmHWM at its exit)
    int64_t wait4KB = -1;   // wait4's ru_maxrss, which also holds the largest child it reaped
    double delayMs = -1;    // from the end of the decompression child to mendrun's next spawn
    double cpuSeconds = -1; // processor time of the mendrun process itself (user + system)
    int processes = -1;     // processes started by mendrun itself
    int allProcesses = -1;  // and by everything it started (fake tools' scripts, xz's parent)
    std::string err;        // its standard error and, on failure, the end of its log
};

// "mendrun -x" of the patch in "/volume1/upd@te". Traced, it runs under ptrace (stops at exits,
// forks and execs only) to read its own peak memory before it is gone and to time the end of the
// decompression; untraced, nothing stands between it and the kernel.
MendrunRun RunMendrun(sandbox::Device &dev, bool traced);

// The work no update can avoid, by the tools alone: "xz -cd" of the archive onto the volume,
// "cksum -o 3" of the result, and "flashcp -A" of each new boot image into its partition (-A
// erases the whole partition, as the update does). Seconds of each; negative on failure.
struct ToolsRun {
    double xz = -1, cksum = -1, flashcp = -1;
    std::string err;
};
ToolsRun RunTools(sandbox::Device &dev);

// The update's flash phase alone (UPDTDoPatch: erase, write and read back the new boot images,
// then their directory entries), after the patch rows were filled as the run fills them; and
// flashcp -A of the same images into the same partitions. Both run on processor `cpu` only, the
// one the simulator was pinned to. Seconds; negative on failure.
double RunFlashPhase(sandbox::Device &dev, int cpu, std::string &err);
double RunFlashcp(sandbox::Device &dev, int cpu, std::string &err);

// What starting one tool costs in the device: fork, exec and wait of /bin/true, in milliseconds
// (the average of 20).
double RunSpawnCost(sandbox::Device &dev);

} // namespace bench
