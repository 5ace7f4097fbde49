/*
 * Tests single-file helpers, each in a fresh temporary directory that FileHelpers makes and
 * removes: appending lines to an error log, telling regular and root-marker files apart, touching,
 * replacing a file by a copy, and taking a path's directory part. Failures are read from the
 * thread's error record, which cases clear first so that the code read back comes only from the
 * call under test. Write and Read use binary mode so content compares byte for byte.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core.h"

namespace fs = std::filesystem;

namespace {

class FileHelpers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/filetest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char *name) const { return dir_ + "/" + name; }
    static void Write(const std::string &path, const std::string &content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
};

TEST_F(FileHelpers, ErrorLogSetAppendsLines)
{
    std::string log = Path("log");
    // Each call appends its text and a newline, so the empty text adds a blank line.
    EXPECT_EQ(VLIBCErrorLogSet(log.c_str(), "first"), 0);
    EXPECT_EQ(VLIBCErrorLogSet(log.c_str(), ""), 0);
    EXPECT_EQ(VLIBCErrorLogSet(log.c_str(), "third"), 0);
    EXPECT_EQ(Read(log), "first\n\nthird\n");
}

// An empty path with null text is a bad parameter; a missing parent directory or a directory given
// as the path fails at open; each failure also records error_log_set.cpp and a positive line.
TEST_F(FileHelpers, ErrorLogSetFailures)
{
    struct {
        std::string path;
        const char *text;
        uint32_t code;
    } cases[] = {
        {"", nullptr, VLIB_ERR_BAD_PARAMETER},
        {dir_ + "/missing/log", "x", VLIB_ERR_OPEN},
        {dir_, "x", VLIB_ERR_OPEN},
        // Every write to /dev/full fails for want of room, as on a full disk.
        {"/dev/full", "x", VLIB_ERR_WRITE},
    };
    for (const auto &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCErrorLogSet(c.path.c_str(), c.text), -1) << c.path;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.path;
        EXPECT_STREQ(VLIBCErrGetFile(), "error_log_set.cpp");
        EXPECT_GT(VLIBCErrGetLine(), 0);
    }
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
}

// Symlinks are followed, so a link to a file counts and a dangling one does not; /dev/null, a
// character device, and a directory are not regular, and a null path gives 0.
TEST_F(FileHelpers, IsRegular)
{
    Write(Path("f"), "x");
    ASSERT_EQ(symlink("f", Path("link").c_str()), 0);
    ASSERT_EQ(symlink("none", Path("dangling").c_str()), 0);
    struct {
        std::string path;
        int32_t result;
    } cases[] = {
        {Path("f"), 1},    {Path("link"), 1},     {dir_, 0},
        {Path("none"), 0}, {Path("dangling"), 0}, {"/dev/null", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileIsRegular(c.path.c_str()), c.result) << c.path;
    }
    EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

// Only a file owned by uid 0 passes, whatever its group; a root-group file with another owner, a
// symlink, a file with a second hard link, a group-writable one, a FIFO, a directory and a missing
// path all give 0.
TEST_F(FileHelpers, IsRootMarkerTakesOnlyRootsOwnRegularFileWithOneName)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "files of root and of another user can only be made as root";
    }
    Write(Path("root"), "");
    Write(Path("other"), "");
    ASSERT_EQ(chown(Path("other").c_str(), 1000, 1000), 0);
    Write(Path("root-group-other"), "");
    ASSERT_EQ(chown(Path("root-group-other").c_str(), 0, 1000), 0);
    Write(Path("user-group-root"), "");
    ASSERT_EQ(chown(Path("user-group-root").c_str(), 1000, 0), 0);
    ASSERT_EQ(symlink(Path("root").c_str(), Path("link").c_str()), 0);
    // A second name of root's file, as a hard link another user could make where the kernel lets him.
    Write(Path("two-names"), "");
    ASSERT_EQ(link(Path("two-names").c_str(), Path("second-name").c_str()), 0);
    Write(Path("root-group-writable"), "");
    ASSERT_EQ(chmod(Path("root-group-writable").c_str(), 0664), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(Path("dir")));
    struct {
        std::string path;
        int32_t result;
    } cases[] = {
        {Path("root"), 1},
        {Path("root-group-other"), 1},
        {Path("other"), 0},
        {Path("user-group-root"), 0},
        {Path("link"), 0}, // not followed, even to root's own file
        {Path("two-names"), 0},
        {Path("second-name"), 0},
        {Path("root-group-writable"), 0},
        {Path("fifo"), 0},
        {Path("dir"), 0},
        {Path("none"), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileIsRootMarker(c.path.c_str()), c.result) << c.path;
    }
    EXPECT_EQ(VLIBCFileIsRootMarker(nullptr), 0);
}

TEST_F(FileHelpers, TouchCreatesOrKeepsARegularFile)
{
    std::string fresh = Path("fresh");
    EXPECT_EQ(VLIBCFileTouch(fresh.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);

    // An existing file keeps its content and its time, even when it is read-only.
    std::string old = Path("old");
    Write(old, "content");
    ASSERT_EQ(chmod(old.c_str(), 0444), 0);
    // A fixed old modification time makes any time update by the touch show in st_mtim.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    // Mode 0444 denies writing, yet the touch succeeds without writing or updating the time.
    EXPECT_EQ(VLIBCFileTouch(old.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(Read(old), "content");
}

TEST_F(FileHelpers, TouchRefusesWhatIsNotARegularFile)
{
    // Links are never followed (a planted link must not create or touch its target), a FIFO must
    // not block the caller, a directory is no file.
    Write(Path("target"), "content");
    ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
    ASSERT_EQ(symlink("created", Path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(Path("dir")));
    // Each refusal returns -1 and leaves the preset code 0x1234 in place; the dangling link must
    // not create its target "created", and "target" keeps its content.
    for (const char *name : {"link", "dangling", "fifo", "dir"}) {
        VLIBCErrSet(0x1234, "before", 1);
        EXPECT_EQ(VLIBCFileTouch(Path(name).c_str()), -1) << name;
        EXPECT_EQ(VLIBCErrGet(), 0x1234u) << "the refusal records no code";
    }
    EXPECT_FALSE(fs::exists(Path("created")));
    EXPECT_EQ(Read(Path("target")), "content");

    // Only the null path records a code: bad parameter, from file_touch.cpp.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_touch.cpp");
}

// The copy takes the target's place whole, with the attributes asked for, replacing a link rather
// than writing through it; a copy that cannot be made leaves the target as it was and nothing beside.
TEST_F(FileHelpers, CopyReplaceIsWholeOrNotAtAll)
{
    struct Case {
        const char *name;
        const char *src; // name in the directory
        const char *dst; // name in the directory
        bool dstIsLink;  // a link to "other" stands at the target
        int32_t result;
        uint32_t code; // failure code, when it fails
        const char *dstAfter;
    };
    // A missing source or target directory fails at open; a directory at the target fails only at
    // the rename, and the names check then shows that no copy is left beside it.
    const Case cases[] = {
        {"over a file", "src", "dst", false, 0, 0, "new"},
        {"a new name", "src", "fresh", false, 0, 0, "new"},
        {"over a link, which is replaced", "src", "dst", true, 0, 0, "new"},
        {"no source", "missing", "dst", false, -1, VLIB_ERR_OPEN, "old"},
        {"no directory for the target", "src", "nodir/dst", false, -1, VLIB_ERR_OPEN, nullptr},
        {"a directory at the target", "src", "adir", false, -1, VLIB_ERR_RENAME, nullptr},
    };
    // Each case rebuilds the directory with src "new", other "other", an empty adir and dst either
    // "old" or a link to other, then snapshots the names so that any leftover file shows up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Write(Path("src"), "new");
        Write(Path("other"), "other");
        fs::create_directory(Path("adir"));
        if (c.dstIsLink) {
            fs::create_symlink(Path("other"), Path("dst"));
        } else {
            Write(Path("dst"), "old");
        }
        const auto namesNow = [&] {
            std::set<std::string> names;
            for (const auto &e : fs::directory_iterator(dir_)) {
                names.insert(e.path().filename().string());
            }
            return names;
        };
        std::set<std::string> names = namesNow();
        struct stat attr {};
        // The attribute template asks for a regular file of mode 0640, owned by the caller's
        // effective user and group.
        attr.st_mode = S_IFREG | 0640;
        attr.st_uid = geteuid();
        attr.st_gid = getegid();
        // Success is expected to leave the cleared code at 0.
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(VLIBCFileCopyReplace(Path(c.src).c_str(), Path(c.dst).c_str(), &attr), c.result);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        if (c.dstAfter != nullptr) {
            EXPECT_EQ(Read(Path(c.dst)), c.dstAfter);
        }
        // lstat shows a regular file even where a link stood, with mode bits exactly 0640; for a
        // new name the expected set gains dst.
        if (c.result == 0) {
            struct stat st {};
            ASSERT_EQ(lstat(Path(c.dst).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(Read(Path("other")), "other") << "the link's target is not written";
            names.insert(c.dst);
        }
        EXPECT_EQ(namesNow(), names) << "nothing is left beside";
    }
    // A null source is a bad parameter, here with a null attribute template as well.
    EXPECT_EQ(VLIBCFileCopyReplace(nullptr, Path("dst").c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);

    // The private file is made from the caller's template: where it cannot be made, nothing is.
    struct stat attr {};
    attr.st_mode = S_IFREG | 0640;
    attr.st_uid = geteuid();
    attr.st_gid = getegid();
    Write(Path("dst"), "old");
    // VLIBCFileCopyReplaceVia takes the name template for its private file: one in a missing
    // directory fails at open and leaves dst "old", one beside dst succeeds, and a null template
    // is a bad parameter.
    EXPECT_EQ(VLIBCFileCopyReplaceVia(Path("src").c_str(), Path("dst").c_str(),
                                      Path("nodir/.mine.dst.XXXXXX").c_str(), &attr),
              -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(Read(Path("dst")), "old");
    EXPECT_EQ(VLIBCFileCopyReplaceVia(Path("src").c_str(), Path("dst").c_str(),
                                      Path(".mine.dst.XXXXXX").c_str(), &attr),
              0);
    EXPECT_EQ(Read(Path("dst")), "new");
    EXPECT_EQ(VLIBCFileCopyReplaceVia(Path("src").c_str(), Path("dst").c_str(), nullptr, &attr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
}

// Gives the part before the last slash, with "." when there is none and "/" for the root; a
// trailing slash counts as an empty last name ("a/b/" gives "a/b"), only the last slash is dropped
// ("/a//name" gives "/a/"), and "//name" gives "/".
TEST(PathDirPart, TheDirectoryThatHoldsTheLastName)
{
    const struct {
        const char *path;
        const char *dir;
    } cases[] = {
        {"name", "."},         {"", "."},       {"/name", "/"},      {"/", "/"},
        {"/a/b/name", "/a/b"}, {"a/name", "a"}, {"a/b/", "a/b"},     {"//name", "/"},
        {"./name", "."},       {"../x", ".."},  {"/a//name", "/a/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCPathDirPart(c.path), c.dir) << c.path;
    }
}

} // namespace
