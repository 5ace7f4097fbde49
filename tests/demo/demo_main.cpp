// demo: a full "mendrun -x" update of a simulated device, told step by step, then an update whose
// flash write fails and is rolled back (scripts/demo builds and runs it). Exits 0 when both runs
// ended as they should; otherwise says what went wrong on standard error and exits 1.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo_device.h"

namespace {
using namespace demo;

void Title(const std::string &text)
{
    std::cout << "\n==== " << text << " ====\n";
}

// Each partition with its window and the CRC of what it holds now.
void ShowFlash(const flashsim::FlashSim &sim, const std::vector<uint32_t> *pBefore = nullptr)
{
    const flashsim::ChipLayout &l = sim.Layout();
    std::cout << "  dev        name             start       size     crc32\n";
    for (int n = 0; n < flashsim::kPartitions; ++n) {
        const flashsim::Partition &p = l.parts[static_cast<size_t>(n)];
        const std::vector<uint8_t> bytes = sim.ChipBytes(p.flash_start, p.size);
        const uint32_t crc =
            FakeCksumCrc32(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        std::cout << "  /dev/mtd" << n << "  " << std::left << std::setw(16) << p.name << std::right << " 0x"
                  << std::hex << std::setw(8) << std::setfill('0') << p.flash_start << "  0x" << std::setw(6)
                  << p.size << "  " << std::setw(8) << crc << std::dec << std::setfill(' ');
        if (pBefore != nullptr) {
            std::cout << ((*pBefore)[static_cast<size_t>(n)] != crc ? "  (new)" : "  (unchanged)");
        }
        std::cout << "\n";
    }
}

std::vector<uint32_t> FlashCrcs(const flashsim::FlashSim &sim)
{
    std::vector<uint32_t> crcs;
    for (const flashsim::Partition &p : sim.Layout().parts) {
        const std::vector<uint8_t> bytes = sim.ChipBytes(p.flash_start, p.size);
        crcs.push_back(
            FakeCksumCrc32(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size())));
    }
    return crcs;
}

// Runs mendrun with the arguments and prints each new progress line while it runs.
sandbox::Result RunShowingProgress(sandbox::Device &dev, const std::vector<std::string> &args)
{
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::string last;
        while (!done.load()) {
            std::string line;
            try {
                line = dev.read("/tmp/update.progress");
            } catch (const std::exception &) {
            }
            line = line.substr(0, line.find_last_not_of(' ') + 1);
            if (!line.empty() && line != last) {
                std::cout << "  progress  " << line << "\n" << std::flush;
                last = line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    std::vector<std::string> argv = {std::string(kPatchDir) + "/mendrun"};
    argv.insert(argv.end(), args.begin(), args.end());
    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, argv, options);
    done = true;
    watcher.join();
    const std::string last = dev.read("/tmp/update.progress");
    std::cout << "  final     " << last.substr(0, last.find_last_not_of(' ') + 1) << "\n";
    std::cout << "  exit status " << (r.exited ? r.exit_code : -1) << "\n";
    return r;
}

void ShowVolume(sandbox::Device &dev)
{
    const std::string root = dev.host_path("/volume1");
    for (const auto &ent : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = ent.path().string().substr(root.size());
        if (rel.rfind("/upd@te", 0) == 0) {
            continue;
        }
        std::cout << "  /volume1" << rel;
        if (ent.is_regular_file()) {
            std::cout << "  (" << ent.file_size() << " bytes)";
        }
        std::cout << "\n";
    }
    std::cout << "  checksum.vexa: " << dev.read("/volume1/checksum.vexa");
}

void ShowLogs(const sandbox::Device &dev, const sandbox::Result &r)
{
    std::cout << "  -- /var/log/vexaupdate.log\n";
    std::istringstream log(dev.read("/var/log/vexaupdate.log"));
    for (std::string line; std::getline(log, line);) {
        std::cout << "  " << line << "\n";
    }
    std::cout << "  -- system log (" << r.log.size() << " lines, the phases)\n";
    for (const std::string &m : r.log_messages()) {
        if (m.find("====") != std::string::npos || m.find("Congratulations") != std::string::npos ||
            m.find("fail") != std::string::npos || m.find("Fail") != std::string::npos ||
            m.find("successfully") != std::string::npos || m.find("checksum of") != std::string::npos) {
            std::cout << "  " << m << "\n";
        }
    }
}

// The first bit of the kernel that is 0 in the old image and 1 in the new one: a cell stuck at 0
// there refuses the new kernel but takes the old one back.
std::string StuckBit(const std::vector<uint8_t> &oldImage, const std::string &newImage)
{
    for (size_t i = 0; i < oldImage.size() && i < newImage.size(); ++i) {
        const auto n = static_cast<uint8_t>(newImage[i]);
        for (int b = 0; b < 8; ++b) {
            if (((oldImage[i] >> b) & 1) == 0 && ((n >> b) & 1) == 1) {
                return "stick " + std::to_string(kZImageOffset + i) + " " + std::to_string(b) + " 0";
            }
        }
    }
    return "";
}

// What the demo expected and did not see, on standard error; false then.
bool Expect(bool ok, const std::string &what, const sandbox::Result *pRun = nullptr)
{
    if (!ok) {
        std::cout << std::flush;
        std::cerr << "demo: " << what << "\n";
        if (pRun != nullptr) {
            std::cerr << pRun->describe() << "\n";
        }
    }
    return ok;
}

// A fresh simulated chip with the old images, started; throws when it does not start.
void StartFlash(flashsim::FlashSim &sim)
{
    if (const std::string why = sim.Start(); !why.empty()) {
        throw std::runtime_error("the flash simulator does not start: " + why);
    }
}

// What one demo runs on: a fresh simulated chip with the old images, started, and a device with
// the patch in place on it.
struct Rig {
    Rig()
    {
        StartFlash(sim);
        DescribeDevice(dev, sim, patch);
    }
    const flashsim::ChipLayout layout = SmallLayout();
    flashsim::FlashSim sim{layout};
    sandbox::Device dev;
    const Patch patch = MakePatch(layout, dev.scratch_dir());
};

bool ShowUpdate()
{
    Rig rig;

    Title("The patch in /volume1/upd@te");
    for (const auto &ent : std::filesystem::directory_iterator(rig.dev.host_path(kPatchDir))) {
        std::cout << "  " << ent.path().filename().string()
                  << (ent.is_regular_file() ? "  (" + std::to_string(ent.file_size()) + " bytes)" : "/")
                  << "\n";
    }
    Title("Raw flash before the update");
    const std::vector<uint32_t> before = FlashCrcs(rig.sim);
    ShowFlash(rig.sim);

    Title("mendrun -x");
    sandbox::Result r = RunShowingProgress(rig.dev, {"-x"});
    const bool ok = Expect(r.exited_with(0), "the update did not end with status 0", &r);

    Title("Raw flash after the update");
    ShowFlash(rig.sim, &before);
    Title("What landed on the volume");
    ShowVolume(rig.dev);
    Title("Logs");
    ShowLogs(rig.dev, r);
    return ok;
}

bool ShowRollback()
{
    Rig rig;
    const std::string fault = StuckBit(rig.layout.parts[1].contents, rig.patch.zImage);
    if (fault.empty() || !rig.sim.Control(fault)) {
        throw std::runtime_error("the flash simulator does not take the stuck cell \"" + fault + "\"");
    }

    Title("A failing update: a kernel cell of the flash stuck at 0 (" + fault + ")");
    const std::vector<uint32_t> before = FlashCrcs(rig.sim);
    sandbox::Result r = RunShowingProgress(rig.dev, {"-x"});
    bool ok = Expect(r.exited_with(20), "the failing update did not end with status 20", &r);
    Title("Raw flash after the rollback");
    ShowFlash(rig.sim, &before);
    const bool restored = FlashCrcs(rig.sim) == before;
    std::cout << "  the old flash is " << (restored ? "back in place" : "NOT restored") << "\n";
    ok = Expect(restored, "the rollback did not put the old flash back") && ok;
    std::cout << "  upgrade files on the volume: "
              << (rig.dev.exists("/volume1/VexaUpgrade.tar") ? "present" : "none") << "\n";
    Title("Logs");
    ShowLogs(rig.dev, r);
    return ok;
}

// Empty when this machine can run the demo; the reason if not.
std::string Unavailable()
{
    if (std::string why = sandbox::unavailable_reason(); !why.empty()) {
        return why;
    }
    if (std::string why = sandbox::loop_unavailable_reason(); !why.empty()) {
        return why;
    }
    return flashsim::FlashSim::Unavailable();
}

} // namespace

int main()
{
    if (const std::string why = Unavailable(); !why.empty()) {
        std::cerr << "demo: cannot run here: " << why << "\n";
        return 1;
    }
    try {
        const bool updated = ShowUpdate();
        const bool rolledBack = ShowRollback();
        return updated && rolledBack ? 0 : 1;
    } catch (const std::exception &e) {
        std::cout << std::flush;
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
