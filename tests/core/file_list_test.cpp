// Directory listing, line matching and reading lines into a string list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core.h"

namespace fs = std::filesystem;

namespace {

// Owns a string list for one test and frees it at scope end; the functions under test take the
// address of l and may replace it, so l is read only after each call.
struct List {
    ~List() { VLIBCSzListFree(l); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int32_t i = 0; i < l->nItem; ++i) {
            items.emplace_back(VLIBCSzListGet(l, i));
        }
        return items;
    }
    // Directory order is not promised, so listings are compared sorted.
    std::vector<std::string> Sorted() const
    {
        auto items = Items();
        std::sort(items.begin(), items.end());
        return items;
    }
    VLIBSzList *l = VLIBCSzListAlloc(512);
};

class FileLists : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, giving each test its own directory, which TearDown
        // removes with everything in it.
        char tmpl[] = "/tmp/filelist.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(FileLists, EnumDirFiltersByTypeAndName)
{
    std::ofstream(Path("f1")) << "x";
    std::ofstream(Path("f2.conf")) << "x";
    std::ofstream(Path("#hidden.conf")) << "x";
    ASSERT_TRUE(fs::create_directory(Path("d.conf")));
    ASSERT_EQ(symlink("d.conf", Path("ld").c_str()), 0);
    ASSERT_EQ(symlink("f1", Path("lf").c_str()), 0);
    ASSERT_EQ(symlink("none", Path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);

    // The dangling link and the FIFO are never listed; a link counts as the type it points to,
    // names starting with # are listed like any other, and VLIBC_FILE_MATCH_CASE ignores case, so
    // "F" finds f1 and f2.conf only with it.
    struct {
        const char *pattern;
        int32_t flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0, {"#hidden.conf", "d.conf", "f1", "f2.conf", "ld", "lf"}},
        {nullptr, VLIBC_FILE_ENUM_REGULAR, {"#hidden.conf", "f1", "f2.conf", "lf"}},
        {nullptr, VLIBC_FILE_ENUM_DIR, {"d.conf", "ld"}},
        {nullptr,
         VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REGULAR,
         {"#hidden.conf", "d.conf", "f1", "f2.conf", "ld", "lf"}},
        {"conf", VLIBC_FILE_MATCH_END, {"d.conf", "f2.conf"}},
        {"conf", VLIBC_FILE_MATCH_END | VLIBC_FILE_ENUM_REGULAR, {"f2.conf"}},
        {"F", VLIBC_FILE_MATCH_START | VLIBC_FILE_MATCH_CASE, {"f1", "f2.conf"}},
        {"F", VLIBC_FILE_MATCH_START, {}},
    };
    for (const auto &c : cases) {
        List list;
        EXPECT_EQ(VLIBCFileEnumDir(dir_.c_str(), c.pattern, &list.l, c.flags),
                  static_cast<int32_t>(c.names.size()))
            << (c.pattern ? c.pattern : "(none)") << " " << c.flags;
        EXPECT_EQ(list.Sorted(), c.names);
    }

    // Items already in the list count in the result.
    List list;
    ASSERT_GE(VLIBCSzListAppend(&list.l, "before"), 0);
    // "before" plus d.conf and ld gives 3: the result counts the whole list, not only the names
    // added.
    EXPECT_EQ(VLIBCFileEnumDir(dir_.c_str(), nullptr, &list.l, VLIBC_FILE_ENUM_DIR), 3);
}

// A hundred long names need more than the list's starting room, so the call must grow it and still
// report all 100.
TEST_F(FileLists, EnumDirGrowsTheList)
{
    for (int i = 0; i < 100; ++i) {
        std::ofstream(Path(("file-with-a-long-name-" + std::to_string(i)).c_str())) << "x";
    }
    List list;
    EXPECT_EQ(VLIBCFileEnumDir(dir_.c_str(), nullptr, &list.l, 0), 100);
}

TEST_F(FileLists, EnumDirFailures)
{
    List list;
    // Clearing the record first makes the code and file read back come only from this call.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileEnumDir(Path("missing").c_str(), nullptr, &list.l, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_enum_dir.cpp");
    // Flags of -1 are refused as a bad parameter; a null list pointer or a null directory fails
    // too, with the code left unchecked.
    EXPECT_EQ(VLIBCFileEnumDir(dir_.c_str(), nullptr, &list.l, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCFileEnumDir(dir_.c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(VLIBCFileEnumDir(nullptr, nullptr, &list.l, 0), -1);
}

TEST(FileLineMatch, Table)
{
    // S, E and C mean start, end and case-insensitive matching. Lines starting with # or ; never
    // match, but a leading space makes them ordinary. An empty pattern matches anything. Under C,
    // upper-casing may change length, as ß to SS, and text that is not UTF-8 never matches.
    constexpr int32_t S = VLIBC_FILE_MATCH_START, E = VLIBC_FILE_MATCH_END, C = VLIBC_FILE_MATCH_CASE;
    struct {
        const char *line;
        const char *pattern;
        int32_t flags;
        int32_t result;
    } cases[] = {
        {"a.conf\n", "conf", E, 1},
        {"a.conf\n", "conf", S, 0},
        {"#a.conf", "conf", 0, 0},
        {";a.conf", "conf", 0, 0},
        {" #a.conf", "conf", 0, 1},
        {"abc", "b", 0, 1},
        {"abc", "x", 0, 0},
        {"abc", "", 0, 1},
        {"abc", "a", S, 1},
        {"abc", "c", E, 1},
        {"abc\nxy", "c", E, 1}, // the end is the last newline
        {"abc\nxy", "y", E, 0},
        {"abc", "abcd", E, 0},
        {"abc", "a", S | E, 1}, // the start test wins
        {"abc", "c", S | E, 0},
        {"abc", "B", 0, 0},
        {"abc", "B", C, 1},
        {"straße.conf", "STRASSE", C, 1},
        // Upper-cased forms longer than the text: "ΐ" becomes three code points.
        {"ΐ", "ΐ", C, 1},
        {"aΐb", "B", C | E, 1},
        {"x\xff", "X", C, 0}, // not UTF-8: no match
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileLineMatch(c.line, c.pattern, c.flags), c.result)
            << "[" << c.line << "] [" << c.pattern << "] " << c.flags;
    }
    // A null line (flags 0) and flags of -1 (valid line) both return 0 and record a bad parameter
    // from file_line_match.cpp; a null pattern also returns 0.
    for (int32_t flags : {0, -1}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileLineMatch(flags == 0 ? nullptr : "a", "a", flags), 0);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_line_match.cpp");
    }
    EXPECT_EQ(VLIBCFileLineMatch("a", nullptr, 0), 0);
}

TEST_F(FileLists, ReadLinesKeepsNewlinesAndSplitsLongLines)
{
    // The 2500-character line comes back as 1023 + 1023 + 454 characters, with the newline on the
    // last piece; every other line keeps its newline, and "last" keeps none. Lines are appended
    // after "before", and success returns 0, not a count.
    std::ofstream(Path("f")) << "one\n\ntwo\n" << std::string(2500, 'x') << "\nlast";
    List list;
    ASSERT_GE(VLIBCSzListAppend(&list.l, "before"), 0);
    EXPECT_EQ(VLIBCFileReadLines(Path("f").c_str(), &list.l), 0);
    EXPECT_EQ(list.Items(),
              (std::vector<std::string>{"before", "one\n", "\n", "two\n", std::string(1023, 'x'),
                                        std::string(1023, 'x'), std::string(454, 'x') + "\n", "last"}));

    // An empty file adds nothing and still succeeds.
    std::ofstream(Path("empty"));
    List empty;
    EXPECT_EQ(VLIBCFileReadLines(Path("empty").c_str(), &empty.l), 0);
    EXPECT_EQ(empty.l->nItem, 0);
}

TEST_F(FileLists, ReadLinesFailures)
{
    List list;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileReadLines(Path("missing").c_str(), &list.l), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_read_lines.cpp");
    EXPECT_EQ(VLIBCFileReadLines(nullptr, &list.l), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    // A pointer to a null list is refused before the file is opened: the path is missing, yet the
    // code is bad parameter, not an open failure.
    VLIBSzList *none = nullptr;
    EXPECT_EQ(VLIBCFileReadLines(Path("missing").c_str(), &none), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
}

} // namespace
