// The pieces of the compatibility report that need no device: the release a system must first
// reach, the filling of the texts file's templates, the texts file's path and the reading of texts.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "compat_report.h"

namespace {

// Each case sits on a boundary the expected answers draw: at version 500, build 5564 gives
// "5.2-5565" and 5565 gives "6.0-7321". Version 602 with build 1 still gives "5.2-5565", so the
// build counts as well as the version.
TEST(CompatRelease, FirstMatchingRowOfTheTable)
{
    struct Case {
        int32_t version;
        int32_t build;
        const char *release;
    };
    const Case cases[] = {
        {100, 9999, "2.1"},      {200, 1, "2.1"},         {201, 1, "4.3"},         {402, 9999, "4.3"},
        {403, 1, "5.0"},         {499, 9999, "5.0"},      {500, 5564, "5.2-5565"}, {502, 5564, "5.2-5565"},
        {500, 5565, "6.0-7321"}, {602, 7320, "6.0-7321"}, {602, 1, "5.2-5565"},
    };
    for (const Case &c : cases) {
        // Streaming the version and build names the failing case, since the loop shares one test.
        EXPECT_STREQ(UPDTCompatReleaseGet(c.version, c.build), c.release) << c.version << " " << c.build;
    }
}

// Templates come from a file outside the program: only their first "%s" is ever replaced, and
// anything else that looks like a conversion stays text.
TEST(CompatTemplate, OnlyTheFirstPlaceholderIsReplaced)
{
    struct Case {
        const char *tmpl;
        const char *value;
        size_t cbOut;
        std::string expected;
    };
    // Neither "100%%" nor a value of "%s" is expanded: the value is copied in as text. cbOut
    // bounds the output with its terminator: with 6 bytes "abc def" becomes "abc d", and with 1
    // byte only the terminator fits.
    const Case cases[] = {
        {"Update to %s first.", "KXR 6.0-7321", 512, "Update to KXR 6.0-7321 first."},
        {"%s", "Hyperlume, Megaroom", 512, "Hyperlume, Megaroom"},
        {"no placeholder", "x", 512, "no placeholder"},
        {"%s and %s", "a", 512, "a and %s"},
        {"%n%d%x %s %p", "v", 512, "%n%d%x v %p"},
        {"100%% %s", "%s", 512, "100%% %s"},
        {"", "x", 512, ""},
        {"abc %s", "def", 6, "abc d"},
        {"abc %s", "def", 1, ""},
    };
    for (const Case &c : cases) {
        char szOut[512];
        // The 'Z' fill makes any byte the call leaves unwritten show in the compared string, so
        // nothing can pass by chance.
        std::memset(szOut, 'Z', sizeof szOut);
        UPDTCompatTemplateFill(c.tmpl, c.value, szOut, c.cbOut);
        EXPECT_EQ(std::string(szOut), c.expected) << c.tmpl;
    }
}

TEST(CompatTextsPath, LanguageMustBeAPlainDirectoryName)
{
    struct Case {
        const char *language;
        bool accepted;
    };
    // "a.b" is accepted but "x..y" is refused, so a ".." anywhere in the name rejects it, along
    // with any '/' and the empty name.
    const Case cases[] = {
        {"enu", true}, {"cht", true},    {"a.b", true},  {"", false},     {".", false},
        {"..", false}, {"../..", false}, {"a/b", false}, {"/etc", false}, {"x..y", false},
    };
    for (const Case &c : cases) {
        // The "unchanged" seed shows that a rejected language leaves the output string untouched.
        std::string path = "unchanged";
        const int ret = UPDTCompatTextsPath("/volume1/upd@te", c.language, &path);
        EXPECT_EQ(ret, c.accepted ? 0 : -1) << c.language;
        EXPECT_EQ(path,
                  c.accepted ? "/volume1/upd@te/texts/" + std::string(c.language) + "/strings" : "unchanged")
            << c.language;
    }
}

TEST(CompatText, UnreadableTextsAreEmpty)
{
    char szDir[] = "/tmp/compat_text.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string path = std::string(szDir) + "/strings";
    // The lines hold a quoted value, a 512-character value, a 511-character value and an empty
    // value.
    std::ofstream(path) << "short=\"A text\"\nlong=" << std::string(512, 'x')
                        << "\nlongest=" << std::string(511, 'y') << "\nempty=\n";
    struct Case {
        std::string file;
        const char *key;
        std::string expected;
    };
    // The quotes around "A text" are stripped. The 511 'y's come back whole, while the 512 'x's
    // come back empty rather than cut, as do an empty value, an absent key and a missing file.
    const Case cases[] = {
        {path, "short", "A text"}, {path, "longest", std::string(511, 'y')},
        {path, "long", ""},        {path, "empty", ""},
        {path, "absent", ""},      {std::string(szDir) + "/missing", "short", ""},
    };
    for (const Case &c : cases) {
        char szBuf[kcbUpdtCompatText];
        std::memset(szBuf, 'Z', sizeof szBuf);
        UPDTCompatTextGet(c.file.c_str(), c.key, szBuf, sizeof szBuf);
        EXPECT_EQ(std::string(szBuf), c.expected) << c.key;
    }
    std::filesystem::remove_all(szDir);
}

} // namespace
