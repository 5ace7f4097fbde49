// bench: what a full "mendrun -x" update costs against the work that no update can avoid, on the
// simulated device (scripts/bench builds and runs it). Prints a table and, as its last line, the
// ratios: full update / unavoidable work, flash phase / flashcp, and mendrun's peak memory.
//
//   bench [--size MIB] [--big MIB] [--reps N]
//     --size  decompressed size of the system archive (default 256)
//     --big   a second, larger archive for the memory figure only (default 1024; 0: none)
//     --reps  repetitions of each timed run (default 5); minimum and median are shown, and for the
//             flash alone (three times as many) the 90th percentile too
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_patch.h"
#include "bench_percentile.h"
#include "bench_runs.h"

namespace {

// Exit status when this machine cannot run the benchmark (ctest's SKIP_RETURN_CODE).
constexpr int kSkip = 77;

struct Options {
    uint64_t mib = 256;
    uint64_t bigMib = 1024;
    int reps = 5;
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(argv[++i], &end, 10);
        if (end == nullptr || *end != '\0')
            return false;
        if (a == "--size" && v > 0)
            o.mib = v;
        else if (a == "--big")
            o.bigMib = v;
        else if (a == "--reps" && v > 0 && v < 1000)
            o.reps = static_cast<int>(v);
        else
            return false;
    }
    return true;
}

struct Stats {
    std::vector<double> v;
    double Min() const { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
    double Median() const
    {
        if (v.empty())
            return -1;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double P90() const { return bench::Percentile(v, 90); }
};

// A scratch directory on the host, removed with its contents at the end.
struct WorkDir {
    std::string path;
    WorkDir()
    {
        char tmpl[] = "/dev/shm/mendrun-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~WorkDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A fresh simulated device holding the patch, the flash with its old images. simArgs go to the
// simulator's command line.
struct Bench {
    flashsim::FlashSim sim;
    sandbox::Device dev;
    Bench(const flashsim::ChipLayout &layout, const bench::Patch &patch,
          const std::vector<std::string> &simArgs = {})
        : sim(layout), dev(Start(sim, simArgs))
    {
        const std::string image = patch.dir + "/../system.img";
        bench::MakeSystemImage(image);
        bench::DescribeDevice(dev, sim, patch, image);
    }
    static sandbox::DeviceOptions Start(flashsim::FlashSim &sim, const std::vector<std::string> &simArgs)
    {
        if (std::string why = sim.Start(simArgs); !why.empty())
            throw std::runtime_error("flash simulator: " + why);
        return {};
    }
    // The chip as it was before any run: old images, old directory.
    void RestoreChip(const std::vector<uint8_t> &chip)
    {
        std::ofstream out(sim.ImagePath(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char *>(chip.data()), static_cast<std::streamsize>(chip.size()));
        if (!out.flush())
            throw std::runtime_error("cannot restore the chip image");
    }
    // True when the kernel and ramdisk partitions begin with the patch's images.
    bool FlashHoldsPatch(const bench::Patch &patch) const
    {
        const flashsim::ChipLayout &l = sim.Layout();
        for (auto [n, name] : {std::pair{1, "zImage"}, std::pair{2, "rd.bin"}}) {
            std::ifstream in(patch.dir + "/" + name, std::ios::binary);
            const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto got = sim.ChipBytes(l.parts[static_cast<size_t>(n)].flash_start,
                                           static_cast<uint32_t>(want.size()));
            if (got.size() != want.size() ||
                !std::equal(got.begin(), got.end(), want.begin(),
                            [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
                return false;
        }
        return true;
    }
};

void Check(bool ok, const std::string &what, const std::string &detail)
{
    if (!ok)
        throw std::runtime_error(what + " failed: " + detail);
}

bench::MendrunRun TracedRun(const flashsim::ChipLayout &layout, const bench::Patch &patch)
{
    Bench b(layout, patch);
    bench::MendrunRun run = bench::RunMendrun(b.dev, true);
    Check(run.status == 0 && run.hwmKB > 0, "the traced mendrun -x", run.err);
    return run;
}

void Row(const char *what, const Stats &s)
{
    std::printf("  %-44s %9.3f s %9.3f s\n", what, s.Min(), s.Median());
}

// With the 90th percentile: how far the slower repetitions stray shows beside the typical one.
void RowWithSpread(const char *what, const Stats &s)
{
    std::printf("  %-44s %9.3f s %9.3f s %9.3f s\n", what, s.Min(), s.Median(), s.P90());
}

// The first processor this process may run on: "taskset -c N scripts/bench" chooses another.
int FirstAllowedCpu()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return -1;
}

int Main(const Options &o)
{
    if (std::string why = sandbox::unavailable_reason(); !why.empty()) {
        std::printf("bench: cannot run here: %s\n", why.c_str());
        return kSkip;
    }
    if (std::string why = sandbox::loop_unavailable_reason(); !why.empty()) {
        std::printf("bench: cannot run here: %s\n", why.c_str());
        return kSkip;
    }
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        std::printf("bench: cannot run here: %s\n", why.c_str());
        return kSkip;
    }
    if (access("/usr/sbin/flashcp", X_OK) != 0) {
        std::printf("bench: cannot run here: no /usr/sbin/flashcp (Debian package mtd-utils)\n");
        return kSkip;
    }

    WorkDir work;
    const flashsim::ChipLayout layout = bench::Layout();
    const std::vector<uint8_t> chip = flashsim::BuildChipImage(layout);
    std::fprintf(stderr, "bench: making a %llu MiB system archive...\n",
                 static_cast<unsigned long long>(o.mib));
    std::filesystem::create_directory(work.path + "/patch");
    const bench::Patch patch = bench::MakePatch(work.path + "/patch", layout, o.mib);

    Stats full, tools, xz, cksum, flashcpInTools, phase, flashcp;
    auto fullRun = [&] {
        Bench b(layout, patch);
        const bench::MendrunRun run = bench::RunMendrun(b.dev, false);
        Check(run.status == 0, "mendrun -x", run.err);
        Check(b.FlashHoldsPatch(patch), "mendrun -x", "the flash does not hold the new images");
        full.v.push_back(run.seconds);
    };
    auto toolsRun = [&] {
        Bench b(layout, patch);
        const bench::ToolsRun run = bench::RunTools(b.dev);
        Check(run.err.empty(), "the tools alone", run.err);
        Check(b.FlashHoldsPatch(patch), "flashcp", "the flash does not hold the new images");
        tools.v.push_back(run.xz + run.cksum + run.flashcp);
        xz.v.push_back(run.xz);
        cksum.v.push_back(run.cksum);
        flashcpInTools.v.push_back(run.flashcp);
    };
    // Each side goes first in every other repetition, so that neither always meets the machine
    // in the same state.
    for (int i = 0; i < o.reps; ++i) {
        std::fprintf(stderr, "bench: repetition %d of %d\n", i + 1, o.reps);
        if (i % 2 == 0) {
            fullRun();
            toolsRun();
        } else {
            toolsRun();
            fullRun();
        }
    }
    // Each flash request is a round trip to the simulator's process, which costs several times as
    // much when the scheduler happens to run the two ends on different processors; which of the
    // two a repetition gets is chance, and it set the phase's median far from its minimum. Here
    // the simulator and the timed process share one processor, so that every round trip costs a
    // task switch, for both sides alike (see flashsim's --cpu).
    const int cpu = FirstAllowedCpu();
    if (cpu < 0)
        throw std::runtime_error("cannot read the processors this process may use");
    {
        Bench b(layout, patch, {"--cpu", std::to_string(cpu)});
        std::string err;
        auto phaseRun = [&] {
            b.RestoreChip(chip);
            const double p = bench::RunFlashPhase(b.dev, cpu, err);
            Check(p > 0 && b.FlashHoldsPatch(patch), "the flash phase", err);
            phase.v.push_back(p);
        };
        auto flashcpRun = [&] {
            b.RestoreChip(chip);
            const double f = bench::RunFlashcp(b.dev, cpu, err);
            Check(f > 0 && b.FlashHoldsPatch(patch), "flashcp", err);
            flashcp.v.push_back(f);
        };
        // A tenth of a second each: three times the repetitions steady the figures for little.
        for (int i = 0; i < 3 * o.reps; ++i) {
            if (i % 2 == 0) {
                phaseRun();
                flashcpRun();
            } else {
                flashcpRun();
                phaseRun();
            }
        }
    }
    std::fprintf(stderr, "bench: peak memory and the end of the decompression (traced run)\n");
    const bench::MendrunRun traced = TracedRun(layout, patch);
    double spawnMs = -1;
    {
        Bench b(layout, patch);
        spawnMs = bench::RunSpawnCost(b.dev);
    }
    bench::MendrunRun big;
    if (o.bigMib > 0 && o.bigMib != o.mib) {
        std::filesystem::remove_all(patch.dir);
        std::fprintf(stderr, "bench: making a %llu MiB system archive...\n",
                     static_cast<unsigned long long>(o.bigMib));
        std::filesystem::create_directory(work.path + "/big");
        const bench::Patch bigPatch = bench::MakePatch(work.path + "/big", layout, o.bigMib);
        big = TracedRun(layout, bigPatch);
    }

    std::printf(
        "mendrun -x on the simulated device: %llu MiB system archive (xz, %.1f MiB), new kernel %.1f MiB "
        "and ramdisk %.1f MiB; %d repetitions\n",
        static_cast<unsigned long long>(o.mib), static_cast<double>(patch.cbArchive) / (1 << 20),
        static_cast<double>(patch.cbZImage) / (1 << 20), static_cast<double>(patch.cbRd) / (1 << 20), o.reps);
    std::printf("  %-44s %11s %11s\n", "", "minimum", "median");
    Row("full update (mendrun -x)", full);
    Row("unavoidable work (tools alone)", tools);
    Row("  xz -cd of the archive onto the volume", xz);
    Row("  cksum -o 3 of the result", cksum);
    Row("  flashcp -A of the 2 new images", flashcpInTools);
    std::printf(
        "  %-44s %11s %11s %11s\n",
        ("flash alone, " + std::to_string(3 * o.reps) + " repetitions, on processor " + std::to_string(cpu))
            .c_str(),
        "minimum", "median", "90th pct");
    RowWithSpread("flash phase (erase, write, verify, entries)", phase);
    RowWithSpread("flashcp -A of the same images", flashcp);
    std::printf("  %-44s %9lld KB (wait4 ru_maxrss, with its children: %lld KB)\n",
                ("peak RSS of mendrun, " + std::to_string(o.mib) + " MiB").c_str(),
                static_cast<long long>(traced.hwmKB), static_cast<long long>(traced.wait4KB));
    if (big.hwmKB > 0)
        std::printf("  %-44s %9lld KB (wait4 ru_maxrss, with its children: %lld KB)\n",
                    ("peak RSS of mendrun, " + std::to_string(o.bigMib) + " MiB").c_str(),
                    static_cast<long long>(big.hwmKB), static_cast<long long>(big.wait4KB));
    std::printf("  %-44s %9.3f ms\n", "end of decompression to mendrun's next step", traced.delayMs);
    std::printf("  %-44s %9.3f s\n", "processor time of the mendrun process itself", traced.cpuSeconds);
    std::printf("  %-44s %9d (%d with their own; the tools alone: 4), %.1f ms each\n",
                "processes started by mendrun", traced.processes, traced.allProcesses, spawnMs);
    std::printf("full update / unavoidable work = %.3f; flash phase / flashcp = %.3f (90th percentiles: "
                "%.3f); peak RSS = %lld KB",
                full.Median() / tools.Median(), phase.Median() / flashcp.Median(),
                phase.P90() / flashcp.P90(), static_cast<long long>(traced.hwmKB));
    if (big.hwmKB > 0)
        std::printf(" (%llu MiB), %lld KB (%llu MiB)", static_cast<unsigned long long>(o.mib),
                    static_cast<long long>(big.hwmKB), static_cast<unsigned long long>(o.bigMib));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The table comes out in order with the progress lines on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench [--size MIB] [--big MIB] [--reps N]\n");
        return 2;
    }
    try {
        return Main(o);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
}
