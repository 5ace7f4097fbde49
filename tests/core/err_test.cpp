#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core.h"

TEST(ErrRecord, NewThreadStartsEmptyAndThreadsDoNotShare)
{
    VLIBCErrSet(VLIB_ERR_BAD_PARAMETER, "here.cpp", 7);
    uint32_t code = 1;
    const char *file = "x";
    int32_t line = 1;
    std::thread([&] {
        code = VLIBCErrGet();
        file = VLIBCErrGetFile();
        line = VLIBCErrGetLine();
    }).join();
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    EXPECT_STREQ(VLIBCErrGetFile(), "here.cpp");
    EXPECT_EQ(VLIBCErrGetLine(), 7);
}

TEST(ErrRecord, CodePrintsWithFourDigits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(VLIB_ERR_RESULT_TOO_LONG));
    EXPECT_STREQ(text, "0xBF00");
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(VLIB_ERR_BUFFER_TOO_SMALL));
    EXPECT_STREQ(text, "0x0100");
}
