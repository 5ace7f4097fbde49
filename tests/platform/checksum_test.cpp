// Quick check values and the patch-file lister, on temporary files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace {
namespace fs = std::filesystem;

// Each test gets its own fresh directory under /tmp, and TearDown deletes it with everything the
// test made there, including FIFOs and links.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the unique suffix into this array in place, so the array must be writable
        // and the name is read back from it afterwards.
        char tmpl[] = "/tmp/checksum_test.XXXXXX";
        // A fatal failure in SetUp skips the test body, so the tests never run against an empty
        // dir_.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The file is opened for binary writing and truncated, so bytes such as "\xff" arrive
    // unchanged and reusing the name "f" in a loop replaces the earlier contents.
    std::string Write(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir_;
};

struct QuickCase {
    const char *what;
    std::string bytes;
    // A list line stores the file size plus the offset, and the function turns that back into an
    // offset: 2 + 10 = 12 on a 10-byte file gives offset 2.
    int32_t position; // input
    uint32_t code;
    int32_t outPosition, outSum, outSize;
};

using QuickChecksum = TempDir;

TEST_F(QuickChecksum, StoredPositionsOfRegularFiles)
{
    // Per the rows, an offset where offset + 3 reaches the size and offset > 3 moves four back: 8
    // in a 10-byte file reads from 4, 4 in a 5-byte file from 0. A 3-byte file at offset 2 is read
    // whole from 0.
    const QuickCase cases[] = {
        {"one byte is read at 0", "A", 0 + 1, 0, 0, 'A', 1},
        {"five bytes at 4: 4+3 >= 5 and 4 > 3 read at 0", "abcde", 4 + 5, 0, 0, 'a' + 'b' + 'c' + 'd', 5},
        {"inside the file the position stays", "0123456789", 2 + 10, 0, 2, '2' + '3' + '4' + '5', 10},
        {"near the end four back", "0123456789", 8 + 10, 0, 4, '4' + '5' + '6' + '7', 10},
        {"three bytes read whole at 0", "xyz", 2 + 3, 0, 0, 'x' + 'y' + 'z', 3},
        {"bytes are summed unsigned", "\xff\xff\xff\xff", 0 + 4, 0, 0, 4 * 255, 4},
        {"a stored field below the size", "abcde", 4, VLIB_ERR_CHECKSUM_POSITION, 0, 0, 0},
        {"a position past the end reads nothing", "0123456789", 100, VLIB_ERR_READ, 0, 0, 0},
        {"an empty file has its fixed triple", "", 12345, 0, 0, 2767, 0},
    };
    for (const auto &c : cases) {
        const std::string path = Write("f", c.bytes);
        // The outputs start at -1 so that a value the function never wrote stands out.
        int32_t pos = c.position, sum = -1, size = -1;
        ASSERT_EQ(VEXAQuickChecksum(path.c_str(), &pos, &sum, &size), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(pos, c.outPosition) << c.what;
            EXPECT_EQ(sum, c.outSum) << c.what;
            EXPECT_EQ(size, c.outSize) << c.what;
        }
    }
}

// A FIFO would block a reader, so these kinds get fixed triples instead of being read. For the
// link, the stored 16 less its length 11 gives 5, which comes back as both position and sum.
TEST_F(QuickChecksum, FilesThatAreNotRead)
{
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("abcdefghijk", (dir_ + "/link").c_str()), 0); // length 11
    struct Case {
        std::string path;
        int32_t position;
        int32_t outPosition, outSum, outSize;
    };
    std::vector<Case> cases = {
        {dir_ + "/fifo", -1, 51, 1824, 0},
        {"/dev/null", 7, 130, 1814, 0},
        {dir_ + "/link", 16, 5, 5, 11}, // the position itself is the sum
    };
    // Any block device of the host will do; none there, the row is left out.
    for (const auto &ent : fs::directory_iterator("/dev")) {
        // is_block_file follows links, so the is_symlink test keeps a link to a block device out
        // of the row.
        if (ent.is_block_file() && !ent.is_symlink()) {
            cases.push_back({ent.path().string(), 3, 117, 2552, 0});
            break;
        }
    }
    for (const auto &c : cases) {
        int32_t pos = c.position, sum = -1, size = -1;
        ASSERT_EQ(VEXAQuickChecksum(c.path.c_str(), &pos, &sum, &size), 0u) << c.path;
        EXPECT_EQ(pos, c.outPosition) << c.path;
        EXPECT_EQ(sum, c.outSum) << c.path;
        EXPECT_EQ(size, c.outSize) << c.path;
    }
}

// A position of -1 asks for a random offset, and 50 rounds try many different picks.
TEST_F(QuickChecksum, RandomSampleVerifiesWhenStored)
{
    const std::string bytes = "The quick brown fox jumps over the lazy dog";
    const std::string path = Write("f", bytes);
    for (int i = 0; i < 50; ++i) {
        int32_t pos = -1, sum = 0, size = 0;
        ASSERT_EQ(VEXAQuickChecksum(path.c_str(), &pos, &sum, &size), 0u);
        ASSERT_GE(pos, 0);
        // The four summed bytes must lie inside the file.
        ASSERT_LE(pos + 4, static_cast<int32_t>(bytes.size()));
        int32_t want = 0;
        for (int k = 0; k < 4; ++k) {
            want += static_cast<unsigned char>(bytes[static_cast<size_t>(pos + k)]);
        }
        EXPECT_EQ(sum, want);
        EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));
        // What a list line stores reads the same bytes back.
        int32_t stored = size + pos, sum2 = 0, size2 = 0;
        // Because pos + 4 <= size, pos + 3 < size, so the stored value maps back to the same
        // offset with no four-back move.
        ASSERT_EQ(VEXAQuickChecksum(path.c_str(), &stored, &sum2, &size2), 0u);
        EXPECT_EQ(stored, pos);
        EXPECT_EQ(sum2, sum);
    }
}

TEST_F(QuickChecksum, RefusesWhatCannotBePinned)
{
    int32_t pos = 0, sum = 0, size = 0;
    EXPECT_EQ(VEXAQuickChecksum((dir_ + "/missing").c_str(), &pos, &sum, &size), VLIB_ERR_STAT);
    EXPECT_EQ(VEXAQuickChecksum(nullptr, &pos, &sum, &size), VLIB_ERR_BAD_PARAMETER);

    // 2 GiB does not fit the list's 32-bit fields (a sparse file, so it costs nothing).
    const std::string big = dir_ + "/big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing any data, so the 2^31 bytes take no blocks on
    // disk.
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
    // The earlier failing calls leave pos unspecified, so it is reset to ask for a random sample;
    // any failure then comes from the size.
    pos = -1;
    EXPECT_EQ(VEXAQuickChecksum(big.c_str(), &pos, &sum, &size), VLIB_ERR_CHECKSUM_MISMATCH);
}

using SystemPatchFileGet = TempDir;

// Each slot holds one NUL-terminated name. The names are sorted because the directory gives
// entries in no fixed order.
std::vector<std::string> Names(char (*slots)[kcbVexaPatchFileSlot], int32_t count)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        names.emplace_back(slots[i]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SystemPatchFileGet, ListsOnlyPatchFiles)
{
    for (const char *name : {"zImage", "rd.bin", "HDA1.TGZ", "hda1.tgz", "indexdb.txz", "vexahdpack_img.txz",
                             "checksum.vexa", "Quenmark.sig", "RedBoot.msys"}) {
        Write(name, "x");
    }
    fs::create_directory(dir_ + "/packages");
    fs::create_symlink("zImage", dir_ + "/link");
    char slots[32][kcbVexaPatchFileSlot];
    int32_t count = -1;
    ASSERT_EQ(VEXASystemPatchFileGet(dir_.c_str(), slots, sizeof slots, &count), 0);
    // Lower-case "hda1.tgz", the subdirectory and the link are all left out, along with the other
    // names.
    EXPECT_EQ(Names(slots, count), (std::vector<std::string>{"HDA1.TGZ", "rd.bin", "zImage"}));
}

TEST_F(SystemPatchFileGet, NeverWritesPastTheArray)
{
    for (const char *name : {"a", "b", "c"}) {
        Write(name, "x");
    }
    struct Case {
        int32_t cb;
        int32_t result;
        int32_t count;
    };
    // cb counts bytes and only whole slots are filled, so 191 still holds two names. With 63
    // bytes, no slot fits.
    for (const Case &c : {Case{128, -7, 2}, Case{191, -7, 2}, Case{192, 0, 3}, Case{63, -7, 0}}) {
        // A canary slot after the array the function is told about.
        char slots[4][kcbVexaPatchFileSlot];
        // Every byte of all four slots starts as '#', so any write past cb shows up.
        std::fill(&slots[0][0], &slots[0][0] + sizeof slots, '#');
        int32_t count = -1;
        EXPECT_EQ(VEXASystemPatchFileGet(dir_.c_str(), slots, c.cb, &count), c.result) << c.cb;
        EXPECT_EQ(count, c.count) << c.cb;
        // The bytes from cb up to the end of the real array must still be '#'.
        const char *pEnd = &slots[0][0] + c.cb;
        const char *pAll = &slots[0][0] + sizeof slots;
        EXPECT_TRUE(std::all_of(pEnd, pAll, [](char ch) { return ch == '#'; })) << c.cb;
    }
}

TEST_F(SystemPatchFileGet, Failures)
{
    char slots[2][kcbVexaPatchFileSlot];
    int32_t count = 0;
    EXPECT_EQ(VEXASystemPatchFileGet(nullptr, slots, sizeof slots, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir_.c_str(), nullptr, sizeof slots, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir_.c_str(), slots, 0, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir_.c_str(), slots, sizeof slots, nullptr), -1);
    EXPECT_EQ(VEXASystemPatchFileGet((dir_ + "/missing").c_str(), slots, sizeof slots, &count), -5);
    // A name that does not fit its slot is not cut into another file's name.
    Write(std::string(64, 'n'), "x");
    EXPECT_EQ(VEXASystemPatchFileGet(dir_.c_str(), slots, sizeof slots, &count), -36);
}

} // namespace
