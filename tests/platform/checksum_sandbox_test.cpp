// The checksum-list verifier against the device's cksum tool, in the device-root sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_cksum.h"
#include "no_room.h"
#include "planted.h"
#include "platform.h"
#include "sandbox.h"

namespace {

std::string Crc(const std::string &bytes)
{
    return std::to_string(FakeCksumCrc32(bytes));
}

const std::string kA = "boot image A, a few bytes long";
const std::string kB = "second image";

struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files; // name, contents
    std::string list;
    uint32_t code;
};

std::vector<Case> Cases()
{
    const std::string good = ChecksumListLine(kA, "zImage", 3) + ChecksumListLine(kB, "rd.bin", 0);
    const std::string sums = std::to_string(kA.size() + kB.size()) + " " +
                             std::to_string(3 + kA.size() + kB.size()) + " " +
                             std::to_string(('t' + ' ' + 'i' + 'm') + ('s' + 'e' + 'c' + 'o'));
    const std::vector<std::pair<std::string, std::string>> ab = {{"zImage", kA}, {"rd.bin", kB}};
    return {
        {"file lines without a trailer", ab, good, 0},
        {"trailer with its sums", ab, good + "# Vexacksum " + sums + "\n", 0},
        {"no blank after '#', blanks before fields", ab, "  \t" + good + "#Vexacksum\t" + sums + "\n", 0},
        {"lines after the trailer are not read", ab, good + "#Vexacksum " + sums + "\nrubbish\n", 0},
        {"trailer word in another case", ab, good + "# vexacksum " + sums + "\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"trailer sums differ", ab, good + "# Vexacksum 1 2 3\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"trailer with a missing sum", ab,
         good + "# Vexacksum " + std::to_string(kA.size() + kB.size()) + "\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"an empty list", {}, "", VLIB_ERR_CHECKSUM_MISMATCH},
        {"only a trailer", {}, "# Vexacksum 0 0 0\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"a blank line between lines", ab,
         ChecksumListLine(kA, "zImage", 3) + "\n" + ChecksumListLine(kB, "rd.bin", 0),
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"a line of blanks", ab, good + " \t \n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"a missing field", ab, Crc(kA) + " 30 zImage 33\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"byte sum differs", ab, Crc(kA) + " 30 zImage 33 1\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"CRC differs", ab, "12345 30 zImage 33 " + std::to_string('t' + ' ' + 'i' + 'm') + "\n",
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"size differs", ab, Crc(kA) + " 31 zImage 34 " + std::to_string('t' + ' ' + 'i' + 'm') + "\n",
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"stored position below the size", ab, Crc(kA) + " 30 zImage 29 0\n", VLIB_ERR_CHECKSUM_POSITION},
        {"a negative stored position is no random sample",
         {{"one", "x"}},
         Crc("x") + " 1 one -1 120\n",
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"a position field beyond 32 bits", ab, Crc(kA) + " 30 zImage 4294967329 116\n",
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"a name through a directory",
         {{"sub/zImage", kA}},
         ChecksumListLine(kA, "sub/zImage", 3),
         VLIB_ERR_CHECKSUM_MISMATCH},
        {"a name of the parent", {}, "0 0 .. 5 2552\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"a listed file that is missing", ab, good + ChecksumListLine(kA, "gone", 3), VLIB_ERR_STAT},
        {"the tool fails on a directory", {{"d/x", ""}}, "0 0 d 0 0\n", VLIB_ERR_SYSCALL},
        {"an empty file", {{"empty", ""}}, Crc("") + " 0 empty 0 2767\n", 0},
        {"an empty file with another sum",
         {{"empty", ""}},
         Crc("") + " 0 empty 0 2766\n",
         VLIB_ERR_CHECKSUM_MISMATCH},
        // Read in 511-character parts, its third field names a path longer than the path buffer.
        {"an overlong line", ab, good + std::string(600, '7') + "\n", VLIB_ERR_CHECKSUM_MISMATCH},
    };
}

// Device nodes and links made inside the root (a run is root there).
int MakeNodes()
{
    if (mknod("/p/nodes/blk", S_IFBLK | 0600, makedev(7, 200)) != 0 ||
        mknod("/p/nodes/chr", S_IFCHR | 0600, makedev(1, 3)) != 0 || mkfifo("/p/nodes/fifo", 0600) != 0) {
        return 1;
    }
    return 0;
}

TEST(PatchChecksumVerify, ListsAndTheirCodes)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    const std::vector<Case> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string dir = "/p/" + std::to_string(i);
        dev.dir(dir);
        for (const auto &[name, bytes] : cases[i].files) {
            dev.file(dir + "/" + name, bytes);
        }
        dev.file(dir + "/checksum.vexa", cases[i].list);
    }
    const size_t n = cases.size();
    sandbox::Result r = dev.run([n] {
        for (size_t i = 0; i < n; ++i) {
            std::printf("0x%04X\n", VEXAPatchChecksumVerify(("/p/" + std::to_string(i)).c_str()));
        }
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::vector<std::string> got;
    for (size_t pos = 0, end; (end = r.out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        got.push_back(r.out.substr(pos, end - pos));
    }
    ASSERT_EQ(got.size(), n) << r.out;
    for (size_t i = 0; i < n; ++i) {
        char want[16];
        std::snprintf(want, sizeof want, "0x%04X", cases[i].code);
        EXPECT_EQ(got[i], want) << cases[i].what;
    }
    // Every regular file went to the tool as "-o 3 -- path".
    const auto calls = dev.tool_calls(kszFakeCksum);
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls[0].argv, ::testing::ElementsAre(kszFakeCksum, "-o", "3", "--", "/p/0/zImage"));
}

TEST(PatchChecksumVerify, DevicesFifosAndLinks)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    dev.dir("/p/nodes").symlink("/p/nodes/link", "abcdefghijk"); // a link of length 11
    struct ListCase {
        std::string list;
        uint32_t code;
    };
    const std::vector<ListCase> lists = {
        // Field 4 does not matter for devices and FIFOs, only for the trailer's sum.
        {"0 0 blk 999 2552\n0 0 chr -5 1814\n0 0 fifo 7 1824\n# Vexacksum 0 1001 6190\n", 0},
        {"0 0 blk 999 2553\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"0 11 link 16 5\n", 0},
        {"0 11 link 16 6\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"1 11 link 16 5\n", VLIB_ERR_CHECKSUM_MISMATCH},
        {"0 0 fifo 0 1814\n", VLIB_ERR_CHECKSUM_MISMATCH},
    };
    const size_t n = lists.size();
    for (size_t i = 0; i < n; ++i) {
        dev.file("/lists/" + std::to_string(i), lists[i].list);
    }
    sandbox::Result r = dev.run([n] {
        if (MakeNodes() != 0) {
            return 1;
        }
        for (size_t i = 0; i < n; ++i) {
            if (std::rename(("/lists/" + std::to_string(i)).c_str(), "/p/nodes/checksum.vexa") != 0) {
                return 2;
            }
            std::printf("0x%04X\n", VEXAPatchChecksumVerify("/p/nodes"));
        }
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::string want;
    for (const auto &c : lists) {
        char line[16];
        std::snprintf(line, sizeof line, "0x%04X\n", c.code);
        want += line;
    }
    EXPECT_EQ(r.out, want);
    // The tool is never run on a file it would block on or follow.
    EXPECT_TRUE(dev.tool_calls(kszFakeCksum).empty());
    // The reference of the last line verified (the FIFO's fixed line) stays, under its name alone.
    EXPECT_THAT(dev.names("/tmp"), ::testing::ElementsAre("cksum.tmp"));
    EXPECT_EQ(dev.read("/tmp/cksum.tmp"), "0 0\n");
}

TEST(PatchChecksumVerify, DirectoryAndListFailures)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    dev.dir("/p/nolist").dir("/p/listdir/checksum.vexa");
    sandbox::Result r = dev.run([] {
        std::printf("0x%04X 0x%04X 0x%04X 0x%04X\n", VEXAPatchChecksumVerify(nullptr),
                    VEXAPatchChecksumVerify(""), VEXAPatchChecksumVerify("/p/nolist"),
                    VEXAPatchChecksumVerify("/p/listdir"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // A list that cannot be read is not an empty one.
    EXPECT_EQ(r.out, "0x3100 0x3100 0x0900 0x0A00\n");
}

TEST(PatchChecksumVerify, ReferenceFileIsNeverWrittenThroughALink)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    dev.file("/etc/shadow", "root:secret\n", 0600)
        .symlink("/tmp/cksum.tmp", "/etc/shadow")
        .file("/p/zImage", kA)
        .file("/p/checksum.vexa", ChecksumListLine(kA, "zImage", 3));
    sandbox::Result r = dev.run([] { return static_cast<int>(VEXAPatchChecksumVerify("/p") >> 8); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/etc/shadow"), "root:secret\n");
    // The link itself is replaced by the reference.
    EXPECT_EQ(ChecksumReferenceLeft(dev), "");
    EXPECT_EQ(dev.read("/tmp/cksum.tmp"), FakeCksumLine(kA, "/p/zImage"));
    EXPECT_THAT(dev.names("/tmp"), ::testing::ElementsAre("cksum.tmp"));
}

// A caller that verifies a list and then compares reads the reference of the last line verified,
// whatever stood at the reference's name before; where nothing can take the name (a directory),
// the verification still stands on what it wrote and says once why no reference was left.
TEST(PatchChecksumVerify, ThenCompareReadsTheLastLineVerified)
{
    SANDBOX_REQUIRE();
    enum class Before { kNothing, kOlderReference, kDirectory };
    struct ThenCase {
        const char *what;
        Before before;
        std::string list;
        uint32_t verified;
        uint32_t lastLineCompared;  // the last line's CRC and size
        uint32_t olderLineCompared; // the older reference's "111 22"
    };
    const std::string both = ChecksumListLine(kA, "zImage", 3) + ChecksumListLine(kB, "rd.bin", 0);
    const std::string failing = ChecksumListLine(kA, "zImage", 3) + "12345 " + std::to_string(kB.size()) +
                                " rd.bin " + std::to_string(kB.size()) + " " +
                                std::to_string('s' + 'e' + 'c' + 'o') + "\n";
    const ThenCase cases[] = {
        {"no reference before", Before::kNothing, both, 0, 0, VLIB_ERR_CHECKSUM_MISMATCH},
        {"an older reference of root's", Before::kOlderReference, both, 0, 0, VLIB_ERR_CHECKSUM_MISMATCH},
        {"a line that fails leaves its own reference", Before::kOlderReference, failing,
         VLIB_ERR_CHECKSUM_MISMATCH, 0, VLIB_ERR_CHECKSUM_MISMATCH},
        {"a directory at the name", Before::kDirectory, both, 0, VLIB_ERR_OPEN, VLIB_ERR_OPEN},
    };
    for (const ThenCase &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Device dev;
        InstallFakeCksum(dev);
        dev.file("/p/zImage", kA).file("/p/rd.bin", kB).file("/p/checksum.vexa", c.list);
        if (c.before == Before::kOlderReference) {
            dev.file("/tmp/cksum.tmp", "111 22 /old/zImage\n", 0644);
        } else if (c.before == Before::kDirectory) {
            ASSERT_TRUE(sandbox::plant(dev, "/tmp/cksum.tmp", sandbox::Planted::kDirectory));
        }
        const std::string crc = Crc(kB);
        const std::string size = std::to_string(kB.size());
        sandbox::Result r = dev.run([&] {
            const uint32_t verified = VEXAPatchChecksumVerify("/p");
            const uint32_t last = VEXAPatchChecksumCompare(crc.c_str(), size.c_str());
            std::printf("0x%04X 0x%04X 0x%04X\n", verified, last, VEXAPatchChecksumCompare("111", "22"));
            std::fflush(stdout);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        char want[32];
        std::snprintf(want, sizeof want, "0x%04X 0x%04X 0x%04X\n", c.verified, c.lastLineCompared,
                      c.olderLineCompared);
        EXPECT_EQ(r.out, want);
        EXPECT_THAT(dev.names("/tmp"), ::testing::ElementsAre("cksum.tmp")) << "a private name left behind";
        const auto refusals = std::count_if(r.log.begin(), r.log.end(), [](const sandbox::LogLine &line) {
            return line.message.find("checksum reference not left") != std::string::npos;
        });
        if (c.before == Before::kDirectory) {
            EXPECT_EQ(sandbox::planted_changes(dev, "/tmp/cksum.tmp", sandbox::Planted::kDirectory), "");
            // Two lines verified, one line logged, naming the path and why.
            ASSERT_EQ(refusals, 1) << r.describe();
            EXPECT_THAT(r.log_messages(),
                        ::testing::Contains(::testing::EndsWith(
                            "checksum reference not left at /tmp/cksum.tmp: Is a directory")));
        } else {
            EXPECT_EQ(ChecksumReferenceLeft(dev), "");
            EXPECT_EQ(dev.read("/tmp/cksum.tmp"), FakeCksumLine(kB, "/p/rd.bin"));
            EXPECT_EQ(refusals, 0) << r.describe();
        }
    }
}

TEST(PatchChecksumCompare, FirstLineOfTheReference)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    struct CompareCase {
        std::string ref;
        const char *crc;
        const char *size;
        uint32_t code;
    };
    const std::vector<CompareCase> cases = {
        {"123 45 /p/f\n", "123", "45", 0},
        {" \t123 45\n", "123", "45", 0},
        {"123 45\nother\n", "123", "4", VLIB_ERR_CHECKSUM_MISMATCH},
        {"123 456\n", "123", "45", VLIB_ERR_CHECKSUM_MISMATCH},
        {"1234 45\n", "123", "45", VLIB_ERR_CHECKSUM_MISMATCH},
        {"123\n", "123", "45", VLIB_ERR_CHECKSUM_MISMATCH},
        {"\n123 45\n", "123", "45", VLIB_ERR_CHECKSUM_MISMATCH},
        {"", "123", "45", VLIB_ERR_CHECKSUM_MISMATCH},
        // Fields are cut at 15 characters.
        {"1234567890123456 45\n", "123456789012345", "6", 0},
    };
    std::vector<CompareCase> copy = cases;
    dev.file("/etc/target", "123 45\n");
    sandbox::Result r = dev.run([copy] {
        std::printf("0x%04X\n", VEXAPatchChecksumCompare("123", "45")); // no reference yet
        for (size_t i = 0; i < copy.size(); ++i) {
            FILE *fp = std::fopen("/tmp/cksum.tmp", "w");
            std::fputs(copy[i].ref.c_str(), fp);
            std::fclose(fp);
            std::printf("0x%04X\n", VEXAPatchChecksumCompare(copy[i].crc, copy[i].size));
        }
        // A link at the reference's path is not followed.
        symlink("/etc/target", "/tmp/cksum.tmp.link");
        std::rename("/tmp/cksum.tmp.link", "/tmp/cksum.tmp"); // same file system
        std::printf("0x%04X\n", VEXAPatchChecksumCompare("123", "45"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    std::string want = "0x0900\n";
    for (const auto &c : cases) {
        char line[16];
        std::snprintf(line, sizeof line, "0x%04X\n", c.code);
        want += line;
    }
    want += "0x0900\n";
    EXPECT_EQ(r.out, want);
}

TEST(PatchChecksumVerifyFile, OneFileByItsOwnLine)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    InstallFakeCksum(dev);
    dev.file("/p/zImage", kA)
        .file("/p/rd.bin", kB + "changed")
        .file("/p/tool", kB)
        .file("/p/uboot_do_upd.sh", kA.substr(0, kA.size() - 1) + "G") // changed after its line
        .file("/p/uboot_do_upd.sh.orig", kA)
        .file("/p/checksum.vexa", ChecksumListLine(kA, "zImage", 3) + ChecksumListLine(kB, "rd.bin", 0) +
                                      ChecksumListLine(kB, "TOOL", 1) +
                                      ChecksumListLine(kA, "uboot_do_upd.sh.orig", 0) +
                                      ChecksumListLine(kA, "uboot_do_upd.sh", 0) + "# Vexacksum 1 2 3\n" +
                                      ChecksumListLine(kB, "tool", 1));
    sandbox::Result r = dev.run([] {
        for (const char *name : {"zImage", "rd.bin", "tool", "TOOL", "missing", "../p/zImage",
                                 "uboot_do_upd.sh", "uboot_do_upd"}) {
            std::printf("0x%04X\n", VEXAPatchChecksumVerifyFile("/p", name));
        }
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Names match exactly: a valid line for a longer name that begins with the asked one vouches
    // for nothing, whether the asked name has a wrong line of its own or none. Nothing after the
    // trailer counts; a file that changed fails.
    EXPECT_EQ(r.out, "0x0000\n0x3200\n0x3800\n0x2700\n0x3800\n0x3800\n0x3800\n0x3800\n");
}

// Runs the verifier on /p/0, /p/1, ... in one run and gives its codes, one "0x%04X" line each;
// `prepare`, when given, first sets the device up from inside.
std::string VerifyEach(sandbox::Device &dev, size_t n, const std::function<int()> &prepare = {})
{
    sandbox::Result r = dev.run([n, &prepare] {
        if (prepare && prepare() != 0) {
            return 1;
        }
        for (size_t i = 0; i < n; ++i) {
            std::printf("0x%04X\n", VEXAPatchChecksumVerify(("/p/" + std::to_string(i)).c_str()));
        }
        std::fflush(stdout);
        return 0;
    });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    return r.out;
}

std::string Codes(const std::vector<uint32_t> &codes)
{
    std::string text;
    for (uint32_t code : codes) {
        char line[16];
        std::snprintf(line, sizeof line, "0x%04X\n", code);
        text += line;
    }
    return text;
}

TEST(PatchChecksumVerify, TrailerSumsPastTwoGibWrapAt32Bits)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The device's tool for files of a gigabyte: it answers from the size alone, since the
    // verifier only compares its two fields with the list's and reading the files would only
    // slow the test down.
    sandbox::FakeTool cksum(kszFakeCksum);
    cksum.script = "[ \"$1\" = -o ] && shift 2\n[ \"$1\" = -- ] && shift\n"
                   "printf '7 %s %s\\n' \"$(/usr/bin/stat -c %s \"$1\")\" \"$1\"\n";
    dev.tool(cksum);
    // Two sparse files, each below 2 GiB, 2300000000 bytes together: past 2^31, and
    // 2300000000 - 2^32 = -1994967296 when wrapped into a signed number.
    const std::string lines = "7 1200000000 big1 1200000000 0\n7 1100000000 big2 1100000000 0\n";
    struct TrailerCase {
        const char *what;
        std::string trailer;
        uint32_t code;
    };
    const std::vector<TrailerCase> cases = {
        {"sums printed unsigned", "# Vexacksum 2300000000 2300000000 0\n", 0},
        {"sums printed wrapped into negative numbers", "# Vexacksum -1994967296 -1994967296 0\n", 0},
        {"a sum one off", "# Vexacksum 2300000000 2300000001 0\n", VLIB_ERR_CHECKSUM_MISMATCH},
    };
    std::vector<uint32_t> want;
    for (size_t i = 0; i < cases.size(); ++i) {
        dev.file("/p/" + std::to_string(i) + "/checksum.vexa", lines + cases[i].trailer);
        want.push_back(cases[i].code);
    }
    const size_t n = cases.size();
    const std::string got = VerifyEach(dev, n, [n] {
        for (size_t i = 0; i < n; ++i) {
            for (const auto &[name, size] : {std::pair{"big1", 1200000000}, std::pair{"big2", 1100000000}}) {
                const std::string path = "/p/" + std::to_string(i) + "/" + name;
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
                    return 1;
                }
            }
        }
        return 0;
    });
    EXPECT_EQ(got, Codes(want));
}

TEST(PatchChecksumVerify, ReferenceFileThatCannotBeCreatedOrWritten)
{
    SANDBOX_REQUIRE();
    struct RefCase {
        const char *what;
        bool dirInPlace; // a directory at the reference's former fixed name
        bool tmpFull;    // no room left on /tmp
        uint32_t code;
    };
    const RefCase cases[] = {
        {"a directory at the old reference name", true, false, 0},
        {"no room for the tool's line", false, true, VLIB_ERR_WRITE},
    };
    for (const RefCase &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::DeviceOptions options;
        options.tmp_bytes = 1 << 20;
        sandbox::Device dev(options);
        InstallFakeCksum(dev);
        dev.file("/p/0/zImage", kA).file("/p/0/checksum.vexa", ChecksumListLine(kA, "zImage", 3));
        if (c.dirInPlace) {
            dev.dir("/tmp/cksum.tmp");
        }
        const bool fill = c.tmpFull;
        const std::string got = VerifyEach(dev, 1, [fill] {
            if (fill && !sandbox::use_up_room("/tmp/filler")) {
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(got, Codes({c.code}));
    }
}

// The reference is written under a private name: whatever another user made at the name
// "/tmp/cksum.tmp" beforehand neither fails the check nor is written through; it is replaced by
// root's reference, or, a directory, stays as it was. No private name stays behind.
TEST(PatchChecksumVerify, NamesPlantedInTmpDoNotMatter)
{
    SANDBOX_REQUIRE();
    const std::string planted = "/tmp/cksum.tmp";
    for (const sandbox::Planted kind : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(kind));
        sandbox::Device dev;
        InstallFakeCksum(dev);
        dev.file("/p/0/zImage", kA)
            .file("/p/0/rd.bin", kB)
            .file("/p/0/checksum.vexa",
                  ChecksumListLine(kA, "zImage", 3) + ChecksumListLine(kB, "rd.bin", 0));
        ASSERT_TRUE(sandbox::plant(dev, planted, kind));
        EXPECT_EQ(VerifyEach(dev, 1), Codes({0}));
        EXPECT_EQ(ChecksumReferenceLeft(dev, kind), "");
        EXPECT_THAT(dev.names("/tmp"), ::testing::ElementsAre("cksum.tmp"));
    }
}

} // namespace
