// The line-pop file as a power cut right after the answer finds it: the rest of the file is flushed
// before it takes the file's name, and the name after, so a popped line is never handed out again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cut_stand_in.h"
#include "ha.h"

namespace {

TEST(PopLineFlush, TheRestIsOnDiskBeforeTheAnswer)
{
    char szDir[] = "/tmp/poplineflush.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string dir = std::filesystem::canonical(szDir).string();
    const std::string path = dir + "/queue";
    std::ofstream(path) << "first\nsecond\n";

    cut::events().clear();
    cut::controls().record = true;
    char buf[64] = {};
    const int32_t ret = HAFilePopLine(path.c_str(), buf, sizeof buf);
    cut::controls().record = false;

    EXPECT_EQ(ret, 0);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(cut::LostByAPowerCut(cut::events(), path), "") << cut::EventLines();
    std::filesystem::remove_all(dir);
}

} // namespace
