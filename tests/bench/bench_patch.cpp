/*
 * Builds the benchmark's inputs on the host. MakePatch writes seeded pseudo-random system data,
 * compresses it with the host xz into "hda1.tgz", then writes kernel, ramdisk and small payload
 * files, "VERSION" and a "checksum.vexa" list computed over those files. Layout describes the
 * simulated chip with seeded noise images. DescribeDevice builds the sandboxed device around a
 * started simulator, sizes its volume from the Patch sizes and copies the patch files in. Host
 * tools run through Spawn, and Run turns any nonzero status into an exception.
 */
#include "bench_patch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "fake_cksum.h"

namespace bench {

// Execs argv[0] by path with no PATH search, so argv[0] must be absolute. The child exits 126 when
// the redirect fails and 127 when exec fails. A failed fork (pid -1) skips the wait and returns
// -1, and so does a child ended by a signal; waitpid is retried across EINTR.
int Spawn(const std::vector<const char *> &argv, const char *out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // O_CLOEXEC closes the original descriptor at exec, while the dup2 copy on stdout stays
        // open, because dup2 does not carry the close-on-exec flag.
        const int fd = out != nullptr ? open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                      : open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(126);
        // execv takes a char *const array that ends in a null pointer, so the const strings are
        // copied into one with the terminator appended.
        std::vector<char *> args;
        for (const char *a : argv)
            args.push_back(const_cast<char *>(a));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The chip's base address; every partition in Layout is placed at an offset from it.
constexpr uint32_t kBase = 0xF8000000;
// The 64 KiB erase block, which is also the size of each of the last three partitions.
constexpr uint32_t kErase = 0x10000;

// xorshift64*: fast, and the same bytes on every run.
struct Rng {
    // Must start nonzero: a zero state stays zero and yields only zeros. Every seed used here is
    // nonzero.
    uint64_t s;
    uint64_t operator()()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
};

// One Rng draw fills 8 bytes, low byte first. A size that is not a multiple of 8 uses only the low
// bytes of the last draw; for example, size 10 takes 8 bytes from the first draw and 2 from the
// second.
std::vector<uint8_t> Noise(size_t size, uint64_t seed)
{
    Rng rng{seed};
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t r = rng();
        for (size_t k = 0; k < 8 && i + k < size; ++k)
            v[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    return v;
}

// One 64 KiB block of a system tree: already-compressed files (noise), text (configuration,
// scripts, messages) or binaries (small numbers in a regular layout with some noise).
void SystemBlock(Rng &rng, std::vector<uint8_t> &block)
{
    static constexpr std::array<const char *, 32> kWords = {
        "the",     "service", "config", "volume", "enable", "disable",  "=",    "\"yes\"",
        "\"no\"",  "if",      "then",   "fi",     "echo",   "/usr/lib", "/etc", "start",
        "stop",    "status",  "return", "0",      "1",      "error",    "log",  "path",
        "network", "share",   "user",   "group",  "#",      "{",        "}",    "local"};
    // kind is 0..19. Values 0..6 (35%) give noise, 7..14 (40%) give word text and 15..19 (25%)
    // give 32-bit values. The block is reused across calls, so each branch must rewrite every
    // byte.
    const uint64_t kind = rng() % 20;
    size_t i = 0;
    if (kind < 7) {
        // Whole 8-byte draws only; the 64 KiB block divides evenly, so the block is fully
        // overwritten.
        for (; i + 8 <= block.size(); i += 8) {
            const uint64_t r = rng();
            std::memcpy(block.data() + i, &r, 8);
        }
    } else if (kind < 15) {
        while (i < block.size()) {
            const uint64_t r = rng();
            const char *w = kWords[r % kWords.size()];
            // A word may be cut off at the block end. The separator is a newline when (r >> 8) % 7
            // == 0, about one time in seven, and a space otherwise.
            for (; *w != '\0' && i < block.size(); ++w)
                block[i++] = static_cast<uint8_t>(*w);
            if (i < block.size())
                block[i++] = (r >> 8) % 7 == 0 ? '\n' : ' ';
        }
    } else {
        static constexpr std::array<uint32_t, 8> kHigh = {0x00000000, 0x00010000, 0xE5900000, 0xE1A00000,
                                                          0xEB000000, 0x08000000, 0xE3500000, 0x1A000000};
        for (; i + 4 <= block.size(); i += 4) {
            const uint64_t r = rng();
            // Each value ORs one of the eight high patterns with a low number from 0 to 63 and is
            // stored in host byte order.
            const uint32_t v = kHigh[r % kHigh.size()] | static_cast<uint32_t>((r >> 8) & 0x3F);
            std::memcpy(block.data() + i, &v, 4);
        }
    }
}

// Loops over short writes and throws when the open fails, a write returns 0 or -1, or close fails.
// An existing file is truncated, and `mode` applies only when the file is created.
void WriteFile(const std::string &path, const void *data, size_t size, mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    const char *p = static_cast<const char *>(data);
    while (fd >= 0 && size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            break;
        p += n;
        size -= static_cast<size_t>(n);
    }
    if (fd < 0 || size != 0 || close(fd) != 0)
        throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    WriteFile(path, text.data(), text.size(), mode);
}

// Runs a host tool, its standard output into `out` (else the null device).
void Run(const std::vector<const char *> &argv, const char *out = nullptr)
{
    if (Spawn(argv, out) != 0)
        throw std::runtime_error(std::string(argv[0]) + " failed");
}

// xz of `src` into `dst`, with three threads: only the making of the patch is sped up.
void Xz(const std::string &src, const std::string &dst)
{
    // -c sends the compressed data to stdout, which Spawn redirects into `dst`, and -- keeps a
    // source path that starts with '-' from being read as an option.
    Run({"/usr/bin/xz", "-T3", "-2", "-c", "--", src.c_str()}, dst.c_str());
}

// A line of "checksum.vexa" for a file: the device's cksum line, the quick check's size (its
// position is 0) and the sum of its first four bytes.
std::string ListLine(const std::string &path, const std::string &name)
{
    // Reads the file in 1 MiB chunks, running zlib's CRC-32 over every byte and counting the
    // bytes. The sum takes only the bytes at file offsets below 4, so a file "abc" gives 97 + 98 +
    // 99 = 294.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t cb = 0;
    int sum = 0;
    // The condition also admits the final short read, where read fails but gcount is nonzero. A
    // file that cannot be opened yields no reads: the initial CRC, size 0 and sum 0.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        for (size_t k = 0; cb + k < 4 && k < n; ++k)
            sum += static_cast<unsigned char>(buf[k]);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buf.data()), static_cast<uInt>(n));
        cb += n;
    }
    // Fields in order: CRC, size, name, size again as the quick check's size, and the sum.
    return std::to_string(crc) + " " + std::to_string(cb) + " " + name + " " + std::to_string(cb) + " " +
           std::to_string(sum) + "\n";
}

} // namespace

flashsim::ChipLayout Layout()
{
    // The chip is 0xE70000 bytes with the partitions back to back. The kernel sits at +0x40000,
    // the ramdisk at +0x440000, and three one-block partitions end at +0xE70000, the chip size.
    // Each partition's contents are smaller than the partition; for example, the kernel holds 5 <<
    // 19 = 2.5 MiB in 4 MiB. The directory partition starts empty.
    flashsim::ChipLayout l;
    l.base = kBase;
    l.chip_size = 0xE70000;
    l.erase_size = kErase;
    l.parts = {{
        {"RedBoot", kBase, 0x40000, Noise(40 << 10, 1)},
        {"zImage", kBase + 0x40000, 0x400000, Noise(5 << 19, 2)},
        {"rd.gz", kBase + 0x440000, 0xA00000, Noise(6 << 20, 3)},
        {"vendor", kBase + 0xE40000, kErase, Noise(8 << 10, 4)},
        {"RedBoot Config", kBase + 0xE50000, kErase, Noise(4 << 10, 5)},
        {"FIS Directory", kBase + 0xE60000, kErase, {}},
    }};
    // One record per partition, in partition order, made after the contents are set.
    for (const flashsim::Partition &p : l.parts)
        l.records.push_back(flashsim::RecordFor(p));
    return l;
}

Patch MakePatch(const std::string &dir, const flashsim::ChipLayout &layout, uint64_t mib)
{
    Patch p;
    p.dir = dir;
    // 16 blocks of 64 KiB make one MiB, so system.tar is exactly `mib` MiB. A short write closes
    // the file and throws.
    const std::string system = dir + "/system.tar";
    {
        const int fd = open(system.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + system);
        // A fixed seed makes every run compress identical data, so the archive size is
        // reproducible.
        Rng rng{0x9E3779B97F4A7C15ull};
        std::vector<uint8_t> block(64 << 10);
        for (uint64_t i = 0; i < mib * 16; ++i) {
            SystemBlock(rng, block);
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                close(fd);
                throw std::runtime_error("cannot write " + system);
            }
        }
        close(fd);
    }
    p.cbSystem = mib << 20;
    Xz(system, dir + "/hda1.tgz");
    // Only the size of the uncompressed data is kept; the file itself is removed after
    // compression.
    std::filesystem::remove(system);
    p.cbArchive = std::filesystem::file_size(dir + "/hda1.tgz");

    // The boot loader payload is the chip's first partition contents, so the layout must have at
    // least one partition.
    const std::vector<uint8_t> &redboot = layout.parts[0].contents;
    // Seeds 9 and 7 differ from the chip's seeds, so the new images differ from the old ones. At 3
    // MiB and 7 MiB they fit the 4 MiB and 10 MiB partitions.
    const std::vector<uint8_t> zImage = Noise(3 << 20, 9);
    const std::vector<uint8_t> rd = Noise(7 << 20, 7);
    p.cbZImage = zImage.size();
    p.cbRd = rd.size();
    WriteFile(dir + "/RedBoot.msys", redboot.data(), redboot.size());
    WriteFile(dir + "/zImage", zImage.data(), zImage.size());
    WriteFile(dir + "/rd.bin", rd.data(), rd.size());
    // In KiB; for example, mib 256 gives 262144.
    const uint64_t extractKB = p.cbSystem >> 10;
    WriteFile(dir + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"" +
                  std::to_string(extractKB) +
                  "\"\npackageextractsize=\"100\"\nindexdbextractsize=\"10\"\n"
                  "vexahdpackimgextractsize=\"10\"\n");
    WriteFile(dir + "/indexdb.txz", std::string("index"));
    WriteFile(dir + "/vexahdpack_img.txz", std::string("image"));
    WriteFile(dir + "/sas_fw_upgrade_tool", std::string("#!/bin/sh\nexit 0\n"), 0755);
    std::string list;
    // Five files are listed; RedBoot.msys and the two .txz payloads are not.
    for (const char *name : {"VERSION", "zImage", "rd.bin", "hda1.tgz", "sas_fw_upgrade_tool"})
        list += ListLine(dir + "/" + name, name);
    WriteFile(dir + "/checksum.vexa", list);
    return p;
}

void MakeSystemImage(const std::string &path)
{
    std::filesystem::remove(path);
    // Uses /usr/sbin/mke2fs if it is executable, else /sbin/mke2fs. -F lets mke2fs format a
    // regular file, and the old image is removed first.
    const char *mke2fs = access("/usr/sbin/mke2fs", X_OK) == 0 ? "/usr/sbin/mke2fs" : "/sbin/mke2fs";
    Run({mke2fs, "-q", "-F", "-t", "ext4", path.c_str(), "64M"});
}

void DescribeDevice(sandbox::Device &dev, const flashsim::FlashSim &sim, const Patch &patch,
                    const std::string &systemImage)
{
    // Partition n of the simulator appears in the device as /dev/mtdn, for n from 0 to kPartitions
    // - 1.
    for (int n = 0; n < flashsim::kPartitions; ++n)
        dev.bind(sim.DevicePath(n), "/dev/mtd" + std::to_string(n));
    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The bytes lambda reads a whole host file; a missing file gives an empty string.
    dev.file(kszFakeCksumGnu, bytes("/usr/bin/cksum"), 0755)
        .file(kszFakeCksum, bytes(BENCH_CKSUM_BINARY), 0755);
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid'\n";
    // Room for the archive and everything decompressed or copied from it, plus 64 MiB. For
    // example, with mib 256 and a 100 MiB archive: 100 + 256 + 3 + 7 + 64 = 430 MiB.
    const uint64_t cbVolume = patch.cbArchive + patch.cbSystem + patch.cbZImage + patch.cbRd + (64ull << 20);
    // The installed VERSION is 6.1 build 7400, older than the patch's 6.2 build 7500.
    dev.block_device("/dev/sda1", systemImage)
        .volume(kVolume, cbVolume)
        .dir("/var/log")
        .dir("/initrd")
        .tool(sfdisk)
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"no\"\n")
        .file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                       "productversion=\"6.1\"\nbuildnumber=\"7400\"\n")
        .dir(kPatchDir)
        .file(std::string(kPatchDir) + "/packages/a.spk", "package");
    // copy_file fails with an exception when a target already exists, so the device must be fresh.
    const std::string to = dev.host_path(kPatchDir);
    for (const char *name : {"VERSION", "RedBoot.msys", "zImage", "rd.bin", "hda1.tgz", "indexdb.txz",
                             "vexahdpack_img.txz", "sas_fw_upgrade_tool", "checksum.vexa"}) {
        std::filesystem::copy_file(patch.dir + "/" + name, to + "/" + name);
    }
}

} // namespace bench
