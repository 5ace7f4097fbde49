// The checks of what may be believed or used in a directory others can write: each case is a real
// file or directory (owners other than root need the tests to run as root).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 1000;

class Trust : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "files of root and of another user can only be made as root";
        }
        char tmpl[] = "/tmp/trusttest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Another user is let in for the effective-user cases.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // A file with the mode given exactly (no umask) and the owner.
    std::string File(const std::string &name, mode_t mode, uid_t owner = 0) const
    {
        const std::string path = Path(name);
        std::ofstream(path) << "k=v\n";
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }
    std::string Dir(const std::string &name, mode_t mode, uid_t owner = 0) const
    {
        const std::string path = Path(name);
        EXPECT_TRUE(fs::create_directory(path));
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }
    // Gives the name (a link itself, not what it leads to) root's group, keeping its owner: another
    // user's name of root's group is told apart from root's own by its owner alone.
    void GroupOfRoot(const std::string &name) const
    {
        EXPECT_EQ(lchown(Path(name).c_str(), static_cast<uid_t>(-1), 0), 0);
    }

    std::string dir_;
};

// Runs `check` in a child whose effective user is kOtherUser; its exit status is the answer.
int AsOtherUser(const std::function<int()> &check)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setegid(kOtherUser) != 0 || seteuid(kOtherUser) != 0) {
            _exit(100);
        }
        _exit(check());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

struct FileCase {
    const char *name;
    int32_t asRoot;      // VLIBCFileIsTrusted with VLIBC_TRUST_ROOT, run by root
    int32_t ownAsOther;  // with VLIBC_TRUST_EFFECTIVE_USER, run by the other user
    int32_t rootAsOther; // with VLIBC_TRUST_ROOT, run by the other user
};

TEST_F(Trust, FileIsBelievedOnlyAsRootsOrOwnRegularFileWithOneNameThatOnlyItsOwnerWrites)
{
    File("root_0644", 0644);
    File("root_0444", 0444);
    File("other_users", 0644, kOtherUser);
    File("group_writable", 0664);
    File("other_writable", 0646);
    File("other_users_group_writable", 0664, kOtherUser);
    File("other_users_group_0", 0644, kOtherUser);
    GroupOfRoot("other_users_group_0");
    File("two_names", 0644);
    ASSERT_EQ(link(Path("two_names").c_str(), Path("two_names.second").c_str()), 0);
    ASSERT_EQ(symlink(Path("root_0644").c_str(), Path("link_to_good").c_str()), 0);
    ASSERT_EQ(symlink("missing", Path("dangling").c_str()), 0);
    Dir("directory", 0755);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);

    const FileCase cases[] = {
        {"root_0644", 1, 1, 1},
        {"root_0444", 1, 1, 1},
        {"other_users", 0, 1, 0}, // the other user's own file is his own cache, not root's
        {"group_writable", 0, 0, 0},
        {"other_writable", 0, 0, 0},
        {"other_users_group_writable", 0, 0, 0},
        {"other_users_group_0", 0, 1, 0},
        {"two_names", 0, 0, 0},
        {"two_names.second", 0, 0, 0},
        {"link_to_good", 0, 0, 0},
        {"dangling", 0, 0, 0},
        {"directory", 0, 0, 0},
        {"fifo", 0, 0, 0},
        {"missing", 0, 0, 0},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        EXPECT_EQ(VLIBCFileIsTrusted(path.c_str(), VLIBC_TRUST_ROOT), c.asRoot);
        // For root, its own files are root's: the flag changes nothing.
        EXPECT_EQ(VLIBCFileIsTrusted(path.c_str(), VLIBC_TRUST_EFFECTIVE_USER), c.asRoot);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            EXPECT_EQ(VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT), c.asRoot);
        }

        errno = 0;
        const int fd = VLIBCFileOpenTrusted(path.c_str(), VLIBC_TRUST_ROOT);
        const int openErrno = errno;
        EXPECT_EQ(fd >= 0, c.asRoot == 1);
        if (fd >= 0) {
            char buf[8] = {};
            EXPECT_EQ(read(fd, buf, sizeof buf), 4) << "the file itself is read";
            EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            close(fd);
        } else {
            EXPECT_EQ(openErrno, std::string(c.name) == "missing" ? ENOENT : EPERM);
        }

        EXPECT_EQ(AsOtherUser([&] { return VLIBCFileIsTrusted(path.c_str(), VLIBC_TRUST_EFFECTIVE_USER); }),
                  c.ownAsOther);
        EXPECT_EQ(AsOtherUser([&] { return VLIBCFileIsTrusted(path.c_str(), VLIBC_TRUST_ROOT); }),
                  c.rootAsOther);
        EXPECT_EQ(AsOtherUser([&] {
                      const int other = VLIBCFileOpenTrusted(path.c_str(), VLIBC_TRUST_EFFECTIVE_USER);
                      if (other < 0) {
                          return 0;
                      }
                      close(other);
                      return 1;
                  }),
                  c.ownAsOther);
    }
    EXPECT_EQ(VLIBCFileIsTrusted(nullptr, VLIBC_TRUST_ROOT), 0);
    EXPECT_EQ(VLIBCFileStatTrusted(nullptr, VLIBC_TRUST_ROOT), 0);
    errno = 0;
    EXPECT_EQ(VLIBCFileOpenTrusted(nullptr, VLIBC_TRUST_ROOT), -1);
    EXPECT_EQ(errno, EINVAL);
}

struct DirCase {
    const char *name;
    int32_t trusted;
};

TEST_F(Trust, DirectoryIsUsedOnlyAsRootsOwnRealDirectoryThatOnlyRootWrites)
{
    Dir("root_0755", 0755);
    Dir("root_0700", 0700);
    Dir("group_writable", 0775);
    Dir("world_writable", 0757);
    Dir("sticky_like_tmp", 01777);
    Dir("other_users", 0755, kOtherUser);
    Dir("other_users_group_0", 0755, kOtherUser);
    GroupOfRoot("other_users_group_0");
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("link_to_good").c_str()), 0);
    File("file", 0644);

    const DirCase cases[] = {
        {"root_0755", 1},
        {"root_0700", 1},
        {"group_writable", 0},
        {"world_writable", 0},
        {"sticky_like_tmp", 0},
        {"other_users", 0},
        {"other_users_group_0", 0},
        {"link_to_good", 0},
        {"file", 0},
        {"missing", 0},
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        EXPECT_EQ(VLIBCDirIsTrusted(path.c_str()), c.trusted);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            EXPECT_EQ(VLIBCDirStatTrusted(&st), c.trusted);
        }
        errno = 0;
        const int fd = VLIBCDirOpenTrusted(path.c_str());
        const int openErrno = errno;
        EXPECT_EQ(fd >= 0, c.trusted == 1);
        if (fd >= 0) {
            struct stat opened {};
            EXPECT_EQ(fstat(fd, &opened), 0);
            EXPECT_TRUE(S_ISDIR(opened.st_mode));
            close(fd);
        } else if (std::string(c.name) == "missing") {
            EXPECT_EQ(openErrno, ENOENT);
        } else if (std::string(c.name) == "root_0755" || std::string(c.name) == "group_writable" ||
                   std::string(c.name) == "world_writable" || std::string(c.name) == "sticky_like_tmp" ||
                   std::string(c.name) == "other_users") {
            EXPECT_EQ(openErrno, EPERM);
        }
        // Root's own directory is root's to every user.
        EXPECT_EQ(AsOtherUser([&] { return VLIBCDirIsTrusted(path.c_str()); }), c.trusted);
    }
    EXPECT_EQ(VLIBCDirIsTrusted(nullptr), 0);
    EXPECT_EQ(VLIBCDirStatTrusted(nullptr), 0);
    EXPECT_EQ(VLIBCDirOpenTrusted(nullptr), -1);
}

// The words a refusing site logs beside the path: why the rule refuses what stands there; and the
// kinds of refusal they say, which a site that logs once keys its line by.
struct ReasonCase {
    const char *name;
    const char *fileRoot;      // VLIBCFileStatReason with VLIBC_TRUST_ROOT
    const char *fileEffective; // with VLIBC_TRUST_EFFECTIVE_USER, as the other user
    const char *dir;           // VLIBCDirStatReason and VLIBCDirPathReason
    int32_t kinds;             // VLIBCFileStatRefusal with VLIBC_TRUST_ROOT
};

TEST_F(Trust, ReasonNamesWhoseItIsWhoMayWriteItALinkOrASecondName)
{
    File("root_0644", 0644);
    File("other_users", 0644, kOtherUser);
    File("group_writable", 0664);
    File("other_writable", 0646);
    File("other_users_group_writable", 0664, kOtherUser);
    File("other_users_group_0", 0644, kOtherUser);
    GroupOfRoot("other_users_group_0");
    File("two_names", 0644);
    ASSERT_EQ(link(Path("two_names").c_str(), Path("two_names.second").c_str()), 0);
    ASSERT_EQ(symlink(Path("root_0644").c_str(), Path("link_to_good").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    Dir("dir_root_0755", 0755);
    Dir("dir_other_users", 0755, kOtherUser);
    Dir("dir_other_users_group_0", 0755, kOtherUser);
    GroupOfRoot("dir_other_users_group_0");
    Dir("dir_group_writable", 0775);
    Dir("dir_sticky_like_tmp", 01777);
    Dir("dir_other_users_world_writable", 0777, kOtherUser);
    ASSERT_EQ(symlink(Path("dir_root_0755").c_str(), Path("dir_link").c_str()), 0);

    const ReasonCase cases[] = {
        {"root_0644", "", "", "it is not a directory", 0},
        {"other_users", "it is owned by uid 1000", "", "it is not a directory", VLIBC_REFUSED_OWNER},
        {"group_writable", "others can write it, mode 0664", "others can write it, mode 0664",
         "it is not a directory", VLIBC_REFUSED_WRITERS},
        {"other_writable", "others can write it, mode 0646", "others can write it, mode 0646",
         "it is not a directory", VLIBC_REFUSED_WRITERS},
        {"other_users_group_writable", "it is owned by uid 1000; others can write it, mode 0664",
         "others can write it, mode 0664", "it is not a directory",
         VLIBC_REFUSED_OWNER | VLIBC_REFUSED_WRITERS},
        {"other_users_group_0", "it is owned by uid 1000", "", "it is not a directory", VLIBC_REFUSED_OWNER},
        {"two_names", "it has a second name, 2 links", "it has a second name, 2 links",
         "it is not a directory", VLIBC_REFUSED_NAMES},
        {"link_to_good", "it is a symbolic link", "it is a symbolic link", "it is a symbolic link",
         VLIBC_REFUSED_LINK},
        {"fifo", "it is not a regular file", "it is not a regular file", "it is not a directory",
         VLIBC_REFUSED_NOT_REGULAR},
        {"dir_root_0755", "it is not a regular file", "it is not a regular file", "",
         VLIBC_REFUSED_NOT_REGULAR},
        {"dir_other_users", "it is not a regular file", "it is not a regular file", "it is owned by uid 1000",
         VLIBC_REFUSED_NOT_REGULAR},
        {"dir_other_users_group_0", "it is not a regular file", "it is not a regular file",
         "it is owned by uid 1000", VLIBC_REFUSED_NOT_REGULAR},
        {"dir_group_writable", "it is not a regular file", "it is not a regular file",
         "others can write it, mode 0775", VLIBC_REFUSED_NOT_REGULAR},
        {"dir_sticky_like_tmp", "it is not a regular file", "it is not a regular file",
         "others can write it, mode 1777", VLIBC_REFUSED_NOT_REGULAR},
        {"dir_other_users_world_writable", "it is not a regular file", "it is not a regular file",
         "it is owned by uid 1000; others can write it, mode 0777", VLIBC_REFUSED_NOT_REGULAR},
        {"dir_link", "it is a symbolic link", "it is a symbolic link", "it is a symbolic link",
         VLIBC_REFUSED_LINK},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        char szWhy[VLIBC_TRUST_REASON_SIZE] = "stale";
        EXPECT_STREQ(VLIBCFileStatReason(&st, VLIBC_TRUST_ROOT, szWhy, sizeof szWhy), c.fileRoot);
        EXPECT_EQ(VLIBCFileStatRefusal(&st, VLIBC_TRUST_ROOT), c.kinds);
        EXPECT_STREQ(VLIBCDirStatReason(&st, szWhy, sizeof szWhy), c.dir);
        EXPECT_STREQ(VLIBCDirPathReason(path.c_str(), szWhy, sizeof szWhy), c.dir);
        // The other user's own file passes his effective-user check, and is not "owned by" anyone wrong.
        EXPECT_EQ(AsOtherUser([&] {
                      char sz[VLIBC_TRUST_REASON_SIZE];
                      return std::string(VLIBCFileStatReason(&st, VLIBC_TRUST_EFFECTIVE_USER, sz,
                                                             sizeof sz)) == c.fileEffective
                                 ? 0
                                 : 1;
                  }),
                  0)
            << "expected \"" << c.fileEffective << "\"";
    }
    char szWhy[VLIBC_TRUST_REASON_SIZE];
    EXPECT_STREQ(VLIBCFileStatReason(nullptr, VLIBC_TRUST_ROOT, szWhy, sizeof szWhy),
                 "its status cannot be read");
    EXPECT_EQ(VLIBCFileStatRefusal(nullptr, VLIBC_TRUST_ROOT), VLIBC_REFUSED_UNREAD);
    EXPECT_STREQ(VLIBCDirStatReason(nullptr, szWhy, sizeof szWhy), "its status cannot be read");
    EXPECT_STREQ(VLIBCDirPathReason(Path("missing").c_str(), szWhy, sizeof szWhy),
                 "its status cannot be read: No such file or directory");
    // A short buffer gets the reason cut, never overrun.
    struct stat st {};
    ASSERT_EQ(lstat(Path("other_users_group_writable").c_str(), &st), 0);
    char szShort[8];
    EXPECT_STREQ(VLIBCFileStatReason(&st, VLIBC_TRUST_ROOT, szShort, sizeof szShort), "it is o");
}

struct SharedDirCase {
    const char *name;
    int32_t byRoot;      // as root
    int32_t byOtherUser; // as the other user
};

TEST_F(Trust, DirWritableByOthersTellsWhoElseMayPutNamesBesideAFile)
{
    Dir("sticky_like_tmp", 01777);
    Dir("group_writable", 0775);
    Dir("world_writable", 0777);
    Dir("other_users", 0755, kOtherUser);
    Dir("other_users_group_0", 0755, kOtherUser);
    GroupOfRoot("other_users_group_0");
    Dir("root_0755", 0755);
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("link_to_roots").c_str()), 0);

    const SharedDirCase cases[] = {
        {"sticky_like_tmp", 1, 1},
        {"group_writable", 1, 1},
        {"world_writable", 1, 1},
        // His own directory is not one others write, to him, whatever its group.
        {"other_users", 1, 0},
        {"other_users_group_0", 1, 0},
        // Root's directory belongs to another user, to him.
        {"root_0755", 0, 1},
        {"link_to_roots", 0, 1},
        // What cannot be looked at is not taken for root's own.
        {"missing", 1, 1},
    };
    for (const SharedDirCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name) + "/file";
        EXPECT_EQ(VLIBCFileDirWritableByOthers(path.c_str()), c.byRoot);
        EXPECT_EQ(AsOtherUser([&] { return VLIBCFileDirWritableByOthers(path.c_str()); }), c.byOtherUser);
    }
    EXPECT_EQ(VLIBCFileDirWritableByOthers("/file"), 0) << "the root directory";
    EXPECT_EQ(VLIBCFileDirWritableByOthers(nullptr), 1);
}

struct PathCase {
    const char *name;
    int32_t renamable;
    const char *why; // the start of the reason, after the test's directory
};

TEST_F(Trust, DirPathIsRenamableByOthersWhereAnyDirectoryOnItsWayIsNotRootsAlone)
{
    Dir("root_0755", 0755);
    Dir("root_0755/inner", 0755);
    Dir("sticky_like_tmp", 01777);
    Dir("sticky_like_tmp/roots", 0755);
    Dir("sticky_like_tmp/theirs", 0755, kOtherUser);
    Dir("world_writable", 0777);
    Dir("world_writable/roots", 0755);
    Dir("group_writable", 0775);
    Dir("other_users", 0755, kOtherUser);
    Dir("other_users/roots", 0755);
    ASSERT_EQ(symlink("..", Path("root_0755/inner/up").c_str()), 0);
    ASSERT_EQ(symlink(Path("world_writable/roots").c_str(), Path("root_0755/to_shared").c_str()), 0);
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("world_writable/to_roots").c_str()), 0);
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("sticky_like_tmp/their_link").c_str()), 0);
    ASSERT_EQ(lchown(Path("sticky_like_tmp/their_link").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("sticky_like_tmp/roots_link").c_str()), 0);
    ASSERT_EQ(symlink("loop", Path("root_0755/loop").c_str()), 0);
    // The other user's names whose group is root's: only the owner tells whose they are.
    ASSERT_EQ(symlink(Path("root_0755").c_str(), Path("sticky_like_tmp/their_link_group_0").c_str()), 0);
    ASSERT_EQ(lchown(Path("sticky_like_tmp/their_link_group_0").c_str(), kOtherUser, kOtherUser), 0);
    GroupOfRoot("sticky_like_tmp/their_link_group_0");
    File("sticky_like_tmp/their_file_group_0", 0644, kOtherUser);
    GroupOfRoot("sticky_like_tmp/their_file_group_0");
    Dir("other_users_group_0", 0755, kOtherUser);
    GroupOfRoot("other_users_group_0");

    const PathCase cases[] = {
        {"root_0755", 0, ""},
        {"root_0755/missing/deeper", 0, ""},
        {"root_0755/inner/up/inner", 0, ""},
        {"sticky_like_tmp", 0, ""},
        {"sticky_like_tmp/roots", 0, ""},
        {"sticky_like_tmp/roots_link", 0, ""},
        {"sticky_like_tmp/theirs", 1, "/sticky_like_tmp/theirs (it is owned by uid 1000)"},
        {"sticky_like_tmp/their_link", 1, "/sticky_like_tmp/their_link (it is owned by uid 1000)"},
        {"sticky_like_tmp/their_link_group_0", 1,
         "/sticky_like_tmp/their_link_group_0 (it is owned by uid 1000)"},
        {"sticky_like_tmp/their_file_group_0", 1,
         "/sticky_like_tmp/their_file_group_0 (it is owned by uid 1000)"},
        {"world_writable", 1, "/world_writable (others can write it, mode 0777)"},
        {"group_writable", 1, "/group_writable (others can write it, mode 0775)"},
        {"world_writable/roots", 1, "/world_writable (others can write it, mode 0777)"},
        {"world_writable/missing", 1, "/world_writable (others can write it, mode 0777)"},
        {"world_writable/to_roots", 1, "/world_writable (others can write it, mode 0777)"},
        {"root_0755/to_shared", 1, "/world_writable (others can write it, mode 0777)"},
        {"other_users", 1, "/other_users (it is owned by uid 1000)"},
        {"other_users/roots", 1, "/other_users (it is owned by uid 1000)"},
        {"other_users_group_0", 1, "/other_users_group_0 (it is owned by uid 1000)"},
        {"root_0755/loop", 1, "/root_0755/loop (it leads through too many links)"},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        char szWhy[512] = "stale";
        EXPECT_EQ(VLIBCDirPathRenamableByOthers(Path(c.name).c_str(), szWhy, sizeof szWhy), c.renamable);
        const std::string why(szWhy);
        if (c.renamable == 0) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why, dir_ + c.why);
        }
    }
    // His own directory is not one others may rename names in, to him.
    EXPECT_EQ(
        AsOtherUser([&] { return VLIBCDirPathRenamableByOthers(Path("other_users").c_str(), nullptr, 0); }),
        0);
    EXPECT_EQ(VLIBCDirPathRenamableByOthers("/", nullptr, 0), 0);
    EXPECT_EQ(VLIBCDirPathRenamableByOthers(nullptr, nullptr, 0), 1);
}

// A current directory deeper than a path may be long: made and entered one name at a time, and
// taken down the same way (no path names it). Answers the fds of the chain, the first being `top`'s.
class DeepCwd {
  public:
    explicit DeepCwd(const std::string &top) : start_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const std::string name(200, 'd');
        fds_.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (size_t depth = top.size(); depth <= PATH_MAX && fds_.back() >= 0; depth += name.size() + 1) {
            if (mkdirat(fds_.back(), name.c_str(), 0755) != 0) {
                break;
            }
            fds_.push_back(openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        entered_ = fds_.back() >= 0 && fchdir(fds_.back()) == 0;
    }
    ~DeepCwd()
    {
        EXPECT_EQ(fchdir(start_), 0);
        const std::string name(200, 'd');
        for (size_t i = fds_.size(); i-- > 0;) {
            if (i + 1 < fds_.size()) {
                EXPECT_EQ(unlinkat(fds_[i], name.c_str(), AT_REMOVEDIR), 0);
            }
            close(fds_[i]);
        }
        close(start_);
    }
    bool entered() const { return entered_; }

  private:
    int start_;
    std::vector<int> fds_;
    bool entered_ = false;
};

// A relative path is judged from the root through the current directory's name. Where that name
// cannot be had (deeper than PATH_MAX), the directories above could not be judged: a parent others
// may rename in would pass unseen, so the answer is a refusal that says the name is missing,
// whatever the parent.
TEST_F(Trust, DirPathUnderACurrentDirectoryThatCannotBeNamedIsRefused)
{
    Dir("world_writable", 0777);
    Dir("other_users", 0755, kOtherUser);
    Dir("root_0755", 0755);
    for (const char *parent : {"world_writable", "other_users", "root_0755"}) {
        SCOPED_TRACE(parent);
        DeepCwd deep(Path(parent));
        ASSERT_TRUE(deep.entered());
        char szCwd[PATH_MAX];
        ASSERT_EQ(getcwd(szCwd, sizeof szCwd), nullptr) << "the current directory has a name";
        for (const char *relative : {".", "missing", "./inner/"}) {
            SCOPED_TRACE(relative);
            char szWhy[512] = "stale";
            EXPECT_EQ(VLIBCDirPathRenamableByOthers(relative, szWhy, sizeof szWhy), 1);
            EXPECT_STREQ(szWhy, "the current directory cannot be named: File name too long");
        }
    }
}

} // namespace
