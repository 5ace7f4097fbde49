// The line test and the first-line pop of the HA library, on files of a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ha.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything in it.
class HaStateFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        char szTemplate[] = "/tmp/ha_state_file_XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        dir_ = szTemplate;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string &name, const std::string &contents)
    {
        const std::string path = (dir_ / name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. The same name overwrites the earlier contents.
        // Binary mode keeps "\r\n" exactly as given.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts the entries in the directory. A count of 1 after a pop shows that no temporary file
    // was left next to the queue.
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
};

TEST_F(HaStateFile, HasLineComparesTrimmedLinesExactly)
{
    struct Case {
        const char *name;
        std::string contents;
        const char *text;
        int expected;
    };
    // A single line of 1031 characters. The expected 1 shows that a line this long is read in
    // pieces, and that a piece holding only the address is compared as a line of its own.
    const std::string longLine = std::string(1023, 'x') + "10.0.0.1\n";
    const Case cases[] = {
        {"blanks, tab and CR around the line", "10.0.0.9\n  10.0.0.2 \t\r\n", "10.0.0.2", 1},
        {"letter case counts", "FE80::1\n", "fe80::1", 0},
        {"only a part of a line", "10.0.0.22\n", "10.0.0.2", 0},
        {"last line without a line feed", "a\nb", "b", 1},
        {"empty and blank lines are skipped", "\n \n", "", 0},
        {"a long line is compared in pieces", longLine, "10.0.0.1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HAFileHasLine(Write("lines", c.contents).c_str(), c.text), c.expected);
    }
    // A missing file, a null path and a null text each answer 0 ("no such line"), never an error
    // code.
    EXPECT_EQ(HAFileHasLine((dir_ / "missing").c_str(), "a"), 0);
    EXPECT_EQ(HAFileHasLine(nullptr, "a"), 0);
    EXPECT_EQ(HAFileHasLine(Write("lines", "a\n").c_str(), nullptr), 0);
}

TEST_F(HaStateFile, PopLineTakesTheFirstLineOff)
{
    struct Case {
        const char *name;
        std::string contents;
        int size;
        const char *buffer; // what the buffer holds afterwards (it starts as "untouched")
        std::string rest;
    };
    // With size 8, the buffer gets seven a's and the NUL. The rest of the 5000-character first
    // line is still taken off, so the file keeps only "b\n".
    const std::string longFirst = std::string(5000, 'a') + "\nb\n";
    const Case cases[] = {
        {"three lines", "one\ntwo\nthree\n", 64, "one\n", "two\nthree\n"},
        {"a line feed that does not fit", "one\ntwo\n", 4, "one", "two\n"},
        {"a single line without a line feed", "only", 64, "only", ""},
        {"a first line longer than any buffer", longFirst, 8, "aaaaaaa", "b\n"},
        {"an empty file", "", 64, "untouched", ""},
        {"blank lines are lines", "\n\nx\n", 64, "\n", "\nx\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("queue", c.contents);
        // Setting 0644 first means the 0600 found after the pop can only come from the rewrite,
        // not from the original file.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        // An empty file leaves the buffer as it was, which is why it is filled with "untouched"
        // first.
        char buffer[64] = "untouched";
        EXPECT_EQ(HAFilePopLine(path.c_str(), buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.buffer);
        EXPECT_EQ(Read(path), c.rest);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file takes the temporary file's mode";
        EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
    }
}

TEST_F(HaStateFile, PopLineRefusals)
{
    // Each refusal below (null path, null buffer, a size of 0 or less, a missing file) answers -1.
    // None of them touches the buffer, the file or the directory.
    char buffer[16] = "untouched";
    const std::string path = Write("queue", "one\n");
    EXPECT_EQ(HAFilePopLine(nullptr, buffer, 16), -1);
    EXPECT_EQ(HAFilePopLine(path.c_str(), nullptr, 16), -1);
    EXPECT_EQ(HAFilePopLine(path.c_str(), buffer, 0), -1);
    EXPECT_EQ(HAFilePopLine(path.c_str(), buffer, -1), -1);
    EXPECT_EQ(HAFilePopLine((dir_ / "missing").c_str(), buffer, 16), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Read(path), "one\n");
    EXPECT_EQ(Entries(), 1u);
}

} // namespace
