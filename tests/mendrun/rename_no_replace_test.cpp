#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fresh_name.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// What may stand at the name a tree or an earlier product is renamed to: another private name of
// the same form (a cut run's leftover, another user's plant), another user's empty directory,
// which a plain rename(2) of a directory would replace, and what no rename would replace.
enum class Standing { kFile, kEmptyDirectory, kDirectoryWithAFile, kLink };

const char *StandingName(Standing s)
{
    switch (s) {
    case Standing::kFile:
        return "a file";
    case Standing::kEmptyDirectory:
        return "an empty directory";
    case Standing::kDirectoryWithAFile:
        return "a directory with a file";
    case Standing::kLink:
        return "a link";
    }
    return "";
}

void Make(const fs::path &path, Standing s)
{
    switch (s) {
    case Standing::kFile:
        Write(path, "theirs");
        break;
    case Standing::kEmptyDirectory:
        fs::create_directory(path);
        break;
    case Standing::kDirectoryWithAFile:
        fs::create_directory(path);
        Write(path / "f", "theirs");
        break;
    case Standing::kLink:
        fs::create_symlink("/nowhere", path);
        break;
    }
}

// What stands there, as it was made.
bool Unchanged(const fs::path &path, Standing s)
{
    switch (s) {
    case Standing::kFile:
        return fs::is_regular_file(fs::symlink_status(path)) && Read(path) == "theirs";
    case Standing::kEmptyDirectory:
        return fs::is_directory(fs::symlink_status(path)) && fs::is_empty(path);
    case Standing::kDirectoryWithAFile:
        return fs::is_directory(fs::symlink_status(path)) && Read(path / "f") == "theirs" &&
               std::distance(fs::directory_iterator(path), fs::directory_iterator()) == 1;
    case Standing::kLink:
        return fs::is_symlink(fs::symlink_status(path)) && fs::read_symlink(path) == "/nowhere";
    }
    return false;
}

} // namespace

// Whatever stands at the target, of the source's kind or not, stays as it was and the source keeps
// its name (EEXIST, so that another name is drawn); a free target takes the source.
TEST(RenameNoReplace, WhatStandsAtTheTargetStays)
{
    char szDir[] = "/tmp/rename-no-replace-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const fs::path dir = szDir;
    for (const bool fDirectory : {false, true}) {
        for (const Standing s :
             {Standing::kFile, Standing::kEmptyDirectory, Standing::kDirectoryWithAFile, Standing::kLink}) {
            SCOPED_TRACE(std::string(fDirectory ? "a directory" : "a file") + " renamed onto " +
                         StandingName(s));
            const fs::path from = dir / "product";
            const fs::path to = dir / ".mendrun.AbC123";
            if (fDirectory) {
                fs::create_directory(from);
                Write(from / "a.spk", "ours");
            } else {
                Write(from, "ours");
            }
            Make(to, s);
            errno = 0;
            EXPECT_FALSE(UPDTRenameNoReplace(from.c_str(), to.c_str()));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_TRUE(Unchanged(to, s));
            EXPECT_EQ(Read(fDirectory ? from / "a.spk" : from), "ours");

            fs::remove_all(to);
            EXPECT_TRUE(UPDTRenameNoReplace(from.c_str(), to.c_str()));
            EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
            EXPECT_EQ(Read(fDirectory ? to / "a.spk" : to), "ours");
            fs::remove_all(to);
        }
    }
    fs::remove_all(dir);
}
