/*
 * Tests VEXAFSMkdirP, which creates each missing directory along a path. The calls pass the path,
 * an out pointer for where in the path it stopped, a flag that removes regular files in the way,
 * an owner and group where -1 keeps the default, and a mode. The MkdirP fixture moves into a fresh
 * temporary directory with mask 077, so relative paths land there and each test can check that the
 * caller's mask comes back unchanged. TearDown restores the mask and the working directory.
 * MkdirPFails checks each failure's error code, source file, errno and stop position.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform.h"

namespace {
namespace fs = std::filesystem;

// Runs each test in an empty temporary working directory with a known file-creation mask.
class MkdirP : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fs_mkdir_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        oldCwd_ = fs::current_path();
        fs::current_path(dir_);
        oldMask_ = umask(077);
    }
    void TearDown() override
    {
        umask(oldMask_);
        fs::current_path(oldCwd_);
        fs::remove_all(dir_);
    }
    // Only the permission and special bits are kept.
    static mode_t Mode(const char *path)
    {
        struct stat st {};
        EXPECT_EQ(stat(path, &st), 0) << path;
        return st.st_mode & 07777;
    }
    static void MakeFile(const char *path)
    {
        const int fd = open(path, O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
    }
    static mode_t CurrentMask()
    {
        // umask can only be read by setting it, so the mask is set to 0 and then put straight
        // back.
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
    }

    fs::path dir_;
    fs::path oldCwd_;
    mode_t oldMask_ = 0;
};

TEST_F(MkdirP, MakesEveryComponentWithExactlyTheModeWhateverTheMask)
{
    const char path[] = "a/b/c";
    const char *end = nullptr;
    ASSERT_EQ(VEXAFSMkdirP(path, &end, 0, -1, -1, 0750), 0);
    // path + 5 is the terminating null of "a/b/c". The 0750 modes under mask 077 show that the
    // mode is applied exactly.
    EXPECT_EQ(end, path + 5);
    for (const char *p : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(Mode(p), 0750u) << p;
    }
    EXPECT_EQ(CurrentMask(), 077u) << "the caller's mask is put back";
}

TEST_F(MkdirP, ModeMinusOneIsFullAccessUnderTheMask)
{
    umask(027);
    ASSERT_EQ(VEXAFSMkdirP("x/y", nullptr, 0, -1, -1, static_cast<mode_t>(-1)), 0);
    // Mode -1 under mask 027 gives 0777 & ~027 = 0750.
    EXPECT_EQ(Mode("x"), 0750u);
    EXPECT_EQ(Mode("x/y"), 0750u);
    EXPECT_EQ(CurrentMask(), 027u);
}

TEST_F(MkdirP, ExistingDirectoriesKeepTheirModeAndAbsolutePathsWork)
{
    ASSERT_EQ(mkdir("keep", 0700), 0);
    const std::string path = (dir_ / "keep/new").string();
    ASSERT_EQ(VEXAFSMkdirP(path.c_str(), nullptr, 0, -1, -1, 0755), 0);
    EXPECT_EQ(Mode("keep"), 0700u);
    EXPECT_EQ(Mode("keep/new"), 0755u);
}

TEST_F(MkdirP, TrailingSlashEndsAtThatSlash)
{
    const char path[] = "d/e/";
    const char *end = nullptr;
    ASSERT_EQ(VEXAFSMkdirP(path, &end, 0, -1, -1, 0755), 0);
    // For "d/e/", offset 3 is the final slash, not the terminating null.
    EXPECT_EQ(end, path + 3);
    EXPECT_TRUE(fs::is_directory("d/e"));
}

TEST_F(MkdirP, SymlinkToDirectoryCountsAsDirectory)
{
    ASSERT_EQ(mkdir("real", 0755), 0);
    ASSERT_EQ(symlink("real", "link"), 0);
    ASSERT_EQ(VEXAFSMkdirP("link/sub", nullptr, 0, -1, -1, 0755), 0);
    EXPECT_TRUE(fs::is_directory("real/sub"));
}

struct FailCase {
    const char *name;
    const char *path;
    const char *file; // regular file placed before the call
    // The offset from the start of the path where the out pointer must stop.
    size_t endOffset; // expected position in the path
    uint32_t code;
    int err;
};

class MkdirPFails : public MkdirP, public ::testing::WithParamInterface<FailCase> {};

TEST_P(MkdirPFails, RecordsCodeErrnoAndPosition)
{
    const FailCase &c = GetParam();
    ASSERT_EQ(mkdir("p", 0755), 0);
    if (c.file != nullptr) {
        MakeFile(c.file);
    }
    const char *end = nullptr;
    // errno is cleared first, so a value left over from earlier cannot pass as this call's.
    errno = 0;
    EXPECT_EQ(VEXAFSMkdirP(c.path, &end, 0, -1, -1, 0755), -1);
    // errno is saved right away, because the error-reporting calls that follow may change it.
    const int err = errno;
    EXPECT_EQ(VLIBCErrGet(), c.code);
    EXPECT_STREQ(VLIBCErrGetFile(), "fs_mkdir_p.cpp");
    if (c.err != 0) {
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(end, c.path + c.endOffset);
    EXPECT_EQ(CurrentMask(), 077u);
}

const std::string kLongName(300, 'n');
// The 300-character component is too long for a directory name, so mkdir fails. Offset 2 + 300 is
// the slash right after it.
const std::string kLongPath = "p/" + kLongName + "/z";

// For "p/f/c", offset 3 is the slash after the file. For "p/f" it is the terminating null, and for
// "p/f/" the trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, MkdirPFails,
    ::testing::Values(FailCase{"MiddleComponentIsFile", "p/f/c", "p/f", 3, 0xA100, ENOTDIR},
                      FailCase{"LastComponentIsFile", "p/f", "p/f", 3, 0x0800, EEXIST},
                      FailCase{"LastComponentIsFileWithSlash", "p/f/", "p/f", 3, 0x0800, EEXIST},
                      FailCase{"MkdirFails", kLongPath.c_str(), nullptr, 2 + 300, 0x3C00, ENAMETOOLONG}),
    [](const ::testing::TestParamInfo<FailCase> &p) { return std::string(p.param.name); });

TEST_F(MkdirP, ReplaceRemovesFilesInTheWay)
{
    ASSERT_EQ(mkdir("p", 0755), 0);
    MakeFile("p/f");
    const char path[] = "p/f/c";
    const char *end = nullptr;
    // Flag 1 removes the regular file p/f and puts a directory in its place. It does the same
    // below for a file that is the last component.
    ASSERT_EQ(VEXAFSMkdirP(path, &end, 1, -1, -1, 0755), 0);
    EXPECT_TRUE(fs::is_directory("p/f/c"));
    EXPECT_EQ(end, path + 5);

    MakeFile("last");
    ASSERT_EQ(VEXAFSMkdirP("last", nullptr, 1, -1, -1, 0755), 0);
    EXPECT_TRUE(fs::is_directory("last"));
}

TEST_F(MkdirP, RefusesNullAndEmptyPathWithoutTouchingThePosition)
{
    const char sentinel[] = "s";
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        const char *end = sentinel;
        // The error is reset first, so the 0x0D00 code must come from this call.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VEXAFSMkdirP(path, &end, 0, -1, -1, 0755), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
        EXPECT_EQ(end, sentinel);
    }
}

TEST_F(MkdirP, NewDirectoriesGetTheOwnerExistingOnesKeepTheirs)
{
    // Giving a directory another owner works only for root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    ASSERT_EQ(mkdir("old", 0755), 0);
    ASSERT_EQ(VEXAFSMkdirP("old/n1/n2", nullptr, 0, 1234, -1, 0755), 0);
    struct stat st {};
    ASSERT_EQ(stat("old", &st), 0);
    // "old" already existed, so it keeps root as its owner, while the new components get uid 1234.
    EXPECT_EQ(st.st_uid, 0u);
    for (const char *p : {"old/n1", "old/n1/n2"}) {
        ASSERT_EQ(stat(p, &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << p;
        EXPECT_EQ(st.st_gid, getegid()) << p;
    }
    ASSERT_EQ(VEXAFSMkdirP("g", nullptr, 0, -1, 4321, 0755), 0);
    ASSERT_EQ(stat("g", &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, 4321u);
    ASSERT_EQ(VEXAFSMkdirP("none", nullptr, 0, -1, -1, 0755), 0);
    ASSERT_EQ(stat("none", &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
}
} // namespace
