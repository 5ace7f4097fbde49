/*
 * Exercises the key=value file functions: reading a value, comparing it against an expected text,
 * rewriting a file with one key set, and the two line classifiers. The KeyValueFile fixture gives
 * each test a fresh private directory with path_ as the file under test. Its helpers write, read
 * and list that directory and check the error record: code, source file and line. Reading and
 * rewriting are mostly driven by tables (GetCase, SetCase), instantiated as parameterised tests
 * named after each row. The error record is cleared before a call whenever the record it leaves is
 * checked afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"

namespace fs = std::filesystem;

namespace {

// A private directory per test, removed afterwards.
class KeyValueFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp creates the directory itself and replaces the XXXXXX. A failed ASSERT here
        // aborts the test before its body runs.
        char tmpl[] = "/tmp/kvtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/conf";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An empty path stands for path_. The stream truncates any old content, and binary mode keeps
    // "\r\n" as written.
    void Write(const std::string &content, const std::string &path = "")
    {
        std::ofstream(path.empty() ? path_ : path, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string.
    std::string Read(const std::string &path = "") const
    {
        std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Names in the directory: a rewrite must leave no temporary file behind.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Checks the record left by the last failing call: its code, the source file the library
    // names, and a positive line number.
    void ExpectError(uint32_t code, const char *file)
    {
        EXPECT_EQ(VLIBCErrGet(), code);
        EXPECT_STREQ(VLIBCErrGetFile(), file);
        EXPECT_GT(VLIBCErrGetLine(), 0);
    }

    std::string dir_;
    std::string path_;
};

// One row of a table. From the rows, a found value returns its length plus one for the terminating
// NUL, for example 4 for "v w", while an absent key returns 0.
struct GetCase {
    const char *name;
    std::string_view content;
    const char *key;
    int32_t flags;
    int32_t result;
    const char *value; // expected buffer content when result > 0
};

// Some rows show subtle rules. An empty value at the first match answers "absent" even though a
// later line holds k=2. A blank value " " is present and empty, returning 1. The last row uses an
// explicit length of 10 so that the embedded NUL stays in the content; the text before it reads as
// a bare key k, and the row expects 0 even though the next line is k=v.
const GetCase kGetCases[] = {
    {"plain", "k=v\n", "k", 0, 2, "v"},
    {"trailing_cr", "k=v\r\n", "k", 0, 2, "v"},
    {"blanks_around", " \tk \t= \tv \t\n", "k", 0, 2, "v"},
    {"quotes_dropped", "k=\"v w\"\n", "k", 0, 4, "v w"},
    {"lone_quote_kept", "k=\"\n", "k", 0, 2, "\""},
    {"value_holds_equals", "k=a=b\n", "k", 0, 4, "a=b"},
    {"leading_equals_skipped", "==k=v\n", "k", 0, 2, "v"},
    {"quoted_key", "\"k\"=v\n", "k", 0, 2, "v"},
    {"indented_hash_is_a_key", "  # k=v\n", "# k", 0, 2, "v"},
    {"hash_in_column_1_is_comment", "#k=v\n", "#k", 0, 0, nullptr},
    {"semicolon_in_column_1_is_comment", ";k=v\n", ";k", 0, 0, nullptr},
    {"first_match", "k=1\nk=2\n", "k", 0, 2, "1"},
    {"last_match", "k=1\nk=2\n", "k", VLIBC_KEYVALUE_LAST_MATCH, 2, "2"},
    {"empty_first_line_ends_first_match", "k=\nk=2\n", "k", 0, 0, nullptr},
    {"empty_later_line_keeps_last_value", "k=2\nk=\n", "k", VLIBC_KEYVALUE_LAST_MATCH, 2, "2"},
    {"empty_value_is_absent", "k=\n", "k", 0, 0, nullptr},
    {"bare_key_is_absent", "k\n", "k", 0, 0, nullptr},
    {"blank_value_is_present_and_empty", "k= \n", "k", 0, 1, ""},
    {"two_quotes_are_present_and_empty", "k=\"\"\n", "k", 0, 1, ""},
    {"key_is_case_sensitive", "K=v\n", "k", 0, 0, nullptr},
    {"key_must_match_whole", "kk=v\nk2=v\n", "k", 0, 0, nullptr},
    {"sections_ignored", "[a]\nx=1\n[b]\nk=v\n", "k", 0, 2, "v"},
    {"last_line_without_newline", "a=1\nk=v", "k", 0, 2, "v"},
    {"absent", "a=1\n", "k", 0, 0, nullptr},
    {"empty_file", "", "k", 0, 0, nullptr},
    {"nul_ends_the_line", std::string_view("k\0=x\nk=v\n", 10), "k", 0, 0, nullptr},
};

class GetKeyValueCases : public KeyValueFile, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetKeyValueCases, ReadsAsTheFormatSays)
{
    const GetCase &c = GetParam();
    Write(std::string(c.content));
    // Filling the buffer with 'X' shows whether a failing call wrote anything into it.
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    // Clears the record so that ExpectError sees only what this call left.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), c.key, buf, sizeof buf, c.flags), c.result);
    if (c.result > 0) {
        EXPECT_STREQ(buf, c.value);
    } else {
        EXPECT_EQ(buf[0], 'X') << "buffer must stay untouched";
        ExpectError(VLIB_ERR_KEY_NOT_FOUND, "file_get_key_value.cpp");
    }
}

// The name generator uses each row's name. Test names may hold only letters, digits and
// underscores, which is why the row names are written with underscores.
INSTANTIATE_TEST_SUITE_P(Lines, GetKeyValueCases, ::testing::ValuesIn(kGetCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(KeyValueFile, GetKeyValueBufferSizes)
{
    Write("k=abc\n");
    char buf[8] = "XXXXXXX";
    // "abc" plus its NUL needs exactly 4 bytes, so size 4 fits and returns 4. Size 3 fails and
    // leaves the buffer as it was.
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf, 4, 0), 4);
    EXPECT_STREQ(buf, "abc");

    std::strcpy(buf, "XXXXXXX");
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf, 3, 0), -1);
    ExpectError(VLIB_ERR_BUFFER_TOO_SMALL, "file_get_key_value.cpp");
    EXPECT_STREQ(buf, "XXXXXXX");

    // A null buffer with size 0 still returns the size needed, 4 here, so a caller can ask before
    // allocating.
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", nullptr, 0, 0), 4);

    // A later, longer value that does not fit fails; the buffer keeps the earlier match.
    Write("k=a\nk=abcdef\n");
    std::strcpy(buf, "XXXXXXX");
    // In last-match mode the first "a" (2 bytes) is copied, then "abcdef" needs 7 bytes of the 4
    // given and the call fails.
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf, 4, VLIBC_KEYVALUE_LAST_MATCH), -1);
    ExpectError(VLIB_ERR_BUFFER_TOO_SMALL, "file_get_key_value.cpp");
    EXPECT_STREQ(buf, "a");
}

TEST_F(KeyValueFile, GetKeyValueReadsLongLines)
{
    // A 100000-byte value checks that a single long line is read in full; the call returns 100001.
    std::string value(100000, 'v');
    Write("a=1\nk=" + value + "\n");
    std::vector<char> buf(value.size() + 1);
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf.data(), static_cast<int32_t>(buf.size()), 0),
              static_cast<int32_t>(value.size() + 1));
    EXPECT_EQ(std::string(buf.data()), value);
}

TEST_F(KeyValueFile, GetKeyValueFailures)
{
    Write("k=v\n");
    char buf[8];
    struct {
        const char *path;
        const char *key;
        char *buffer;
        int32_t size;
        int32_t flags;
        uint32_t code;
    } cases[] = {
        {nullptr, "k", buf, 8, 0, VLIB_ERR_BAD_PARAMETER},
        {path_.c_str(), nullptr, buf, 8, 0, VLIB_ERR_BAD_PARAMETER},
        {path_.c_str(), "k", buf, 8, -1, VLIB_ERR_BAD_PARAMETER},
        {path_.c_str(), "k", nullptr, 8, 0, VLIB_ERR_BAD_PARAMETER},
        {"/nonexistent/conf", "k", buf, 8, 0, VLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.buffer, c.size, c.flags), -1);
        ExpectError(c.code, "file_get_key_value.cpp");
    }
}

TEST_F(KeyValueFile, CheckKeyValue)
{
    struct {
        const char *content; // null: no file
        uint32_t defaultValue;
        int32_t result;
    } cases[] = {
        {"k=YES\n", 0, 1}, {"k=\"yes\"\n", 0, 1}, {"k=no\n", 1, 0}, {"k=yes please\n", 0, 0},
        {"a=yes\n", 1, 1},                 // absent: the default
        {"a=yes\n", 7, 7}, {"k=\n", 1, 1}, // an empty value is absent
        {nullptr, 1, 0},                   // missing file: 0, not the default
        {"k=", 5, 5},
    };
    for (const auto &c : cases) {
        fs::remove(path_);
        if (c.content != nullptr) {
            Write(c.content);
        }
        EXPECT_EQ(VLIBCFileCheckKeyValue(path_.c_str(), "k", "yes", c.defaultValue), c.result)
            << (c.content ? c.content : "(missing)");
    }

    // 511 bytes still fit the 512-byte buffer; 512 bytes make the read fail, which answers 0.
    Write("k=" + std::string(511, 'y') + "\n");
    // 511 bytes plus the NUL fill the 512-byte buffer exactly, and the comparison ignores case.
    // With 512 bytes the value needs 513, so the read fails.
    EXPECT_EQ(VLIBCFileCheckKeyValue(path_.c_str(), "k", std::string(511, 'Y').c_str(), 1), 1);
    Write("k=" + std::string(512, 'y') + "\n");
    EXPECT_EQ(VLIBCFileCheckKeyValue(path_.c_str(), "k", std::string(512, 'y').c_str(), 1), 0);

    VLIBCErrSet(0, nullptr, 0);
    // A null expected text returns 0 and records a bad parameter.
    EXPECT_EQ(VLIBCFileCheckKeyValue(path_.c_str(), "k", nullptr, 1), 0);
    ExpectError(VLIB_ERR_BAD_PARAMETER, "file_check_key_value.cpp");
}

// One row of the rewrite table. A null format selects the library's default, which the rows show
// writing "k=v\n".
struct SetCase {
    const char *name;
    const char *content; // null: the file does not exist
    const char *format;
    const char *expected;
};

// The first k line is replaced where it stands and later k lines are dropped, including " k = 2".
// Lines with '#' or ';' in column 1, sections, blank lines and bare non-matching keys are kept. A
// last line without a newline gains one.
const SetCase kSetCases[] = {
    {"missing_file", nullptr, nullptr, "k=v\n"},
    {"empty_file", "", nullptr, "k=v\n"},
    {"append", "a=1\n", nullptr, "a=1\nk=v\n"},
    {"append_after_line_without_newline", "a=1\nb=2", nullptr, "a=1\nb=2\nk=v\n"},
    {"replace_first_drop_others", "k=1\na=1\n k = 2\nk=3\n", nullptr, "k=v\na=1\n"},
    {"replace_last_line_without_newline", "a=1\nk=old", nullptr, "a=1\nk=v\n"},
    {"comments_sections_kept", "#k=1\n;k=2\n[s]\n\nk=1\nx\n", nullptr, "#k=1\n;k=2\n[s]\n\nk=v\nx\n"},
    {"bare_key_replaced", "k\n", nullptr, "k=v\n"},
    {"caller_format", "a=1\n", "%s=\"%s\"\n", "a=1\nk=\"v\"\n"},
};

class SetKeyValueCases : public KeyValueFile, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetKeyValueCases, RewritesAsTheFormatSays)
{
    const SetCase &c = GetParam();
    if (c.content != nullptr) {
        Write(c.content);
    }
    // Success returns 1. Names then confirms that the only entry left is conf, with no temporary
    // file.
    EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", c.format), 1);
    EXPECT_EQ(Read(), c.expected);
    EXPECT_EQ(Names(), std::vector<std::string>{"conf"});
}

INSTANTIATE_TEST_SUITE_P(Lines, SetKeyValueCases, ::testing::ValuesIn(kSetCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(KeyValueFile, SetKeyValueKeepsOwnerGroupModeOnANewInode)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    Write("a=1\n");
    // Root can give the file any owner, group and setgid mode, so the check can tell copied
    // attributes from defaults.
    ASSERT_EQ(chown(path_.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path_.c_str(), 02640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);

    EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);

    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 02640u);
    // A changed inode shows that a new file was renamed over the old one, which is why owner,
    // group and mode have to be copied across explicitly.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file must be replaced by rename, not written in place";
    EXPECT_EQ(Read(), "a=1\nk=v\n");
}

TEST_F(KeyValueFile, SetKeyValueNewFileGetsModeLessUmask)
{
    // With umask 027 the new file must come out as 0640: group write and all bits for others are
    // masked off.
    mode_t old = umask(027);
    EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);
    // umask returns the mask then in force, so comparing it with 027 shows the call left the
    // process mask unchanged; restoring it keeps later tests unaffected.
    EXPECT_EQ(umask(old), 027u) << "the umask must be left as it was";
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(KeyValueFile, SetKeyValueReplacesAPlantedSymlinkInsteadOfFollowingIt)
{
    std::string elsewhere = dir_ + "/elsewhere";
    // The link points at a name that does not exist yet. If it were followed, "elsewhere" would be
    // created.
    ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(Read(), "k=v\n");
}

TEST_F(KeyValueFile, SetKeyValueLeavesUnreadableTargetsAlone)
{
    // A directory, a path under a regular file, a symlink loop and a FIFO (which must not block the
    // caller either): none may be replaced.
    ASSERT_TRUE(fs::create_directory(dir_ + "/d"));
    Write("a=1\n", dir_ + "/f");
    ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    // Each target must fail with an open error. The checks after the loop show that every one is
    // untouched and that no temporary file was left in the directory.
    for (const char *name : {"/d", "/f/conf", "/loop", "/fifo"}) {
        std::string target = dir_ + name;
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileSetKeyValue(target.c_str(), "k", "v", nullptr), -1) << name;
        ExpectError(VLIB_ERR_OPEN, "file_set_key_value.cpp");
    }
    EXPECT_TRUE(fs::is_directory(dir_ + "/d"));
    EXPECT_TRUE(fs::is_empty(dir_ + "/d"));
    EXPECT_EQ(Read(dir_ + "/f"), "a=1\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ + "/loop")));
    EXPECT_TRUE(fs::is_fifo(dir_ + "/fifo"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"d", "f", "fifo", "loop"}));
}

TEST_F(KeyValueFile, SetKeyValueRefusesTextsThatWouldInjectLines)
{
    // Blank lines in the content make the byte-for-byte check after the loop sensitive to any
    // rewrite, even one that reproduced the same key lines.
    Write("a=1\n\nb=2\n\n");
    struct {
        const char *key;
        const char *value;
    } cases[] = {
        {nullptr, "v"}, {"k", nullptr}, {"k\nroot", "v"}, {"k", "v\nroot=1"},
        {"k", "v\r"},   {"k\r", "v"},   {"k=x", "v"},     {"", "root"},
    };
    for (const auto &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), c.key, c.value, nullptr), -1);
        ExpectError(VLIB_ERR_BAD_PARAMETER, "file_set_key_value.cpp");
    }
    // A null path also fails; its error record is not checked here.
    EXPECT_EQ(VLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(Read(), "a=1\n\nb=2\n\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"conf"});
}

TEST(LineKeyMatch, MatchesTheTrimmedKeyAndCutsTheLine)
{
    struct {
        const char *line;
        const char *key;
        int32_t result;
        const char *after; // the line once cut at its key's '='
    } cases[] = {
        {"k=v\n", "k", 1, "k"},    {"  k  = v", "k", 1, "  k  "},
        {"==k=v", "k", 1, "==k"},  {"\"k\"=v", "k", 1, "\"k\""},
        {"k\n", "k", 1, "k\n"},    {"#k=v", "#k", 0, "#k=v"},
        {";k=v", ";k", 0, ";k=v"}, {" #k=v", "#k", 1, " #k"},
        {"K=v", "k", 0, "K"},      {"key=v", "k", 0, "key"},
        {"", "", 1, ""},
    };
    for (const auto &c : cases) {
        std::string line = c.line;
        EXPECT_EQ(VLIBCFileLineKeyMatch(line.data(), c.key), c.result) << c.line;
        EXPECT_STREQ(line.c_str(), c.after) << c.line;
    }
    char line[] = "k=v";
    VLIBCErrSet(0, nullptr, 0);
    // A null key returns 0 and records a bad parameter. A null line also returns 0, but its record
    // is not checked.
    EXPECT_EQ(VLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_line_key_match.cpp");
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
}

TEST(LineIsSection, RecognisesBracketedHeaders)
{
    struct {
        const char *line;
        int32_t result;
    } cases[] = {
        {"[a]\n", 1}, {"[a] \t\r\n", 1}, {"[]", 1}, {"[ a b ]", 1}, {"[", 0}, {"]", 0},
        {" [a]", 0},  {"[a] x", 0},      {"[a", 0}, {"a]", 0},      {"", 0},  {"[a]]\n", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileLineIsSection(c.line, std::strlen(c.line)), c.result) << c.line;
    }
}

} // namespace
