// Rewrites on a full disk: a small tmpfs mounted in a private mount namespace of a forked child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"

namespace fs = std::filesystem;

namespace {

// Exit status the child uses when it cannot set up its own namespace or tmpfs. The child otherwise
// exits with 0 or 1, so the parent can turn this one code into a skip rather than a failure.
constexpr int kNoNamespace = 77;

// Reads the whole file in binary mode so that the bytes compare exactly with the text written,
// newlines included.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorting makes the result independent of directory iteration order, so it can be compared with a
// literal vector.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Fills the filesystem holding `dir` until a write fails for want of room.
void FillDisk(const std::string &dir)
{
    // O_EXCL makes the call fail if a filler already exists. The ASSERT returns only from
    // FillDisk, not from the caller.
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    // Whole blocks are written until write returns 0 or -1. Less than a block may still be free,
    // so the one-byte loop that follows takes the rest.
    while (write(fd, block, sizeof block) > 0) {
    }
    char byte = 0;
    while (write(fd, &byte, 1) > 0) {
    }
    close(fd);
}

// Runs `body` in a child that has a 64 KiB tmpfs of its own mounted on a fresh directory.
void OnSmallTmpfs(const std::function<void(const std::string &)> &body)
{
    // Both unshare(CLONE_NEWNS) and mount need privilege, so without root the test is skipped
    // rather than failed.
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
    }
    // The directory is created before fork so parent and child share its path; only the child
    // mounts over it.
    char tmpl[] = "/tmp/kvfull.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // First a new mount namespace, then every mount is marked private recursively so the tmpfs
        // does not propagate back to the parent's view, then a 64 KiB tmpfs is mounted on the
        // directory. Any failure exits with kNoNamespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            _exit(kNoNamespace);
        }
        body(dir);
        // _exit skips the test framework's teardown in the child. The only result passed back is
        // whether any expectation failed; the child's failure messages are already printed.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // In the parent's namespace the directory was never mounted over, so this removes just the
    // empty directory.
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no private mount namespace or tmpfs available here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

TEST(KeyValueFullDisk, SetKeyValueLeavesOldFileIntactAndNoTemporary)
{
    OnSmallTmpfs([](const std::string &dir) {
        std::string path = dir + "/conf";
        std::string content;
        // 400 lines come to 5090 bytes: 10 of 11 bytes, 90 of 12 and 300 of 13.
        for (int i = 0; i < 400; ++i) {
            content += "key" + std::to_string(i) + "=value\n";
        }
        std::ofstream(path, std::ios::binary) << content;
        FillDisk(dir);

        // With the disk full there is no room for a rewritten copy, so the call must fail and
        // leave the old content byte for byte.
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "key7", "new", nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_WRITE);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_set_key_value.cpp");
        EXPECT_EQ(ReadFile(path), content);

        // A missing file is not left behind empty either.
        std::string fresh = dir + "/fresh";
        // An 8192-byte value for a file that did not exist. Names then shows that neither that
        // file nor any temporary was left behind.
        EXPECT_EQ(VLIBCFileSetKeyValue(fresh.c_str(), "k", std::string(8192, 'v').c_str(), nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_WRITE);
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"conf", "filler"}));
    });
}

TEST(KeyValueFullDisk, SetKeysLeavesOldFileIntactAndNoTemporary)
{
    OnSmallTmpfs([](const std::string &dir) {
        std::string path = dir + "/conf";
        std::string content;
        for (int i = 0; i < 400; ++i) {
            content += "key" + std::to_string(i) + "=value\n";
        }
        std::ofstream(path, std::ios::binary) << content;
        FillDisk(dir);

        VLIBSzHash *set = VLIBCSzHashAlloc(512);
        // One existing key is changed and one new key is added, so the rewrite has to both replace
        // a line and append one.
        ASSERT_GE(VLIBCSzHashSetValue(&set, "key7", "new"), 0);
        ASSERT_GE(VLIBCSzHashSetValue(&set, "added", "1"), 0);
        EXPECT_EQ(VLIBCFileSetKeys(path.c_str(), set, nullptr, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_WRITE);
        EXPECT_STREQ(VLIBCErrGetFile(), "file_set_keys.cpp");
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(Names(dir), (std::vector<std::string>{"conf", "filler"}));
        VLIBCSzHashFree(set);
    });
}

} // namespace
