#include <gtest/gtest.h>

#include <string>

#include "execute.h"

namespace {
TEST(UPDTExecute, OnlyAZeroExitStatusSucceeds)
{
    const std::pair<const char *, int32_t> cases[] = {
        {"true", 0},
        {"exit 0", 0},
        {"exit 3", -1},
        {"false", -1},
        {"/nonexistent/tool", -1},
        // The shell itself ends by a signal: the exit-status byte would read 0, yet it failed.
        {"kill -KILL $$", -1},
        {"kill -TERM $$", -1},
    };
    for (const auto &[cmd, expected] : cases) {
        EXPECT_EQ(UPDTExecute(cmd), expected) << cmd;
    }
}

TEST(UPDTExecute, MissingCommandFails)
{
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}
} // namespace
