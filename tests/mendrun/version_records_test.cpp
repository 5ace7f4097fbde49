/*
 * Tests the readers of the system version record and the patch version record against record files
 * written into throw-away directories. Each case starts from a complete record (kModel and
 * kSysVersion under a system root, kPatchVersion as a patch directory's VERSION), and Lines
 * applies edits that drop, empty or rewrite single keys. The parameterised suites check only the
 * return value and the code. A failure returns -1 and sets a code: 8 when the system model file
 * fails, 6 when its version file fails, 9 for the patch record's unique key and 7 for the rest of
 * the patch record. The field tests check each value that is read, how numbers are clamped,
 * path-length limits, and that the record is left untouched unless every key was found.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "version.h"

namespace fs = std::filesystem;

namespace {

// A throw-away directory standing for a system root or a patch directory.
class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so after the call tmpl holds the created
    // directory's name. If it fails, the failure is recorded and path_ keeps the unchanged
    // template.
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "version_test.XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        path_ = tmpl;
    }
    // Removes the whole tree, including nested directories and files that a test made inside it,
    // so nothing is left behind between cases.
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }

    // ASSERT_EQ inside this void helper ends only the helper and not the calling test. The caller
    // goes on, with the failure already recorded.
    void Write(const fs::path &rel, const std::string &text, mode_t mode = 0644) const
    {
        fs::path file = path_ / rel;
        fs::create_directories(file.parent_path());
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before chmod. Because the mode is set only after the text is written,
        // modes such as 0200 or 0400 never stop the write.
        std::ofstream(file) << text;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }

  private:
    fs::path path_;
};

// Lines of a record file; a line whose key an edit names is replaced by the edit (dropped when the
// edit has nothing after its key).
std::string Lines(std::vector<std::string> base, const std::vector<std::string> &edits)
{
    // The key is the text before the first '='. An edit without '=' has find return npos, so
    // substr takes the whole edit. The bare edit "unique" therefore matches the line unique="...".
    for (const std::string &edit : edits) {
        std::string key = edit.substr(0, edit.find('='));
        bool replaced = false;
        for (std::string &line : base) {
            // The replaced flag lets only the first line with the key take the edit; later
            // duplicates in base stay as they were.
            if (line.substr(0, line.find('=')) == key && !replaced) {
                line = edit;
                replaced = true;
            }
        }
        // An edit whose key is in no line is appended. This is how cases add keys that base lacks.
        if (!replaced) {
            base.push_back(edit);
        }
    }
    std::string text;
    for (const std::string &line : base) {
        // Lines without '=' are dropped, except empty lines and lines starting with '#'. A
        // key-only edit therefore removes its line: for example, Lines(kModel, {"unique"}) gives
        // just "os_name=KXR\n". The edit "unique=" keeps a line with an empty value.
        if (line.find('=') != std::string::npos || line.empty() || line[0] == '#') {
            text += line + "\n";
        }
    }
    return text;
}

// Complete records: every case reads successfully with no edits. The system one gives major 6,
// minor 2, version 602, build phase 0, build number 23824.
const std::vector<std::string> kModel = {"unique=\"vexa_armada_ds216j\"", "os_name=KXR"};
const std::vector<std::string> kSysVersion = {"majorversion=\"6\"", "minorversion=\"2\"", "buildphase=\"0\"",
                                              "productversion=\"6.2.1\"", "buildnumber=\"23824\""};
const std::vector<std::string> kPatchVersion = {"unique=\"vexa_armada_ds216j\"",
                                                "majorversion=\"6\"",
                                                "minorversion=\"2\"",
                                                "buildphase=\"1\"",
                                                "productversion=\"6.2.2\"",
                                                "buildnumber=\"24922\"",
                                                "extractsize=\"409600\"",
                                                "packageextractsize=\"2048\"",
                                                "indexdbextractsize=\"100\"",
                                                "vexahdpackimgextractsize=\"5000\""};

// Paths under the system root where the model record and the version record are read. The patch
// record is a single file named VERSION directly in its directory.
const std::string kModelFile = "etc.defaults/vexainfo.conf";
const std::string kSysVersionFile = "etc.defaults/VERSION";

// --- system record -------------------------------------------------------------------------------

struct SysCase {
    const char *name;
    std::vector<std::string> modelEdits;
    std::vector<std::string> versionEdits;
    // When code is 0, the case must succeed. Otherwise the call must return -1 and set exactly
    // this code.
    int32_t code; // 0: read
};

class SysVersionRecord : public ::testing::TestWithParam<SysCase> {};

TEST_P(SysVersionRecord, ReadsOrRefuses)
{
    const SysCase &c = GetParam();
    TempDir root;
    root.Write(kModelFile, Lines(kModel, c.modelEdits));
    root.Write(kSysVersionFile, Lines(kSysVersion, c.versionEdits));

    SYS_VERSION_INFO info{};
    // Preset to a value that no case expects, so a success that still writes the code is caught.
    int32_t code = -7;
    int ret = UPDTGetSysVersionInfo(root.path().c_str(), &info, &code);
    if (c.code == 0) {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(code, -7) << "success leaves the code alone";
    } else {
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(code, c.code);
    }
}

// The lambda turns each case's name into the test's name. These cases show the length limits:
// unique up to 128 characters is read and 129 is refused; a buildnumber of 8 characters is read
// and 9 is refused; a majorversion of 5 characters is refused. The combined version must reach
// 100: 0 and 99 give 99, and 1 and -5 give 95, both refused. Major 0 with minor 199 is also
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysVersionRecord,
    ::testing::Values(
        SysCase{"Complete", {}, {}, 0}, SysCase{"NoUnique", {"unique"}, {}, 8},
        SysCase{"UniqueWithoutValue", {"unique="}, {}, 8},
        SysCase{"Unique128Characters", {"unique=" + std::string(128, 'u')}, {}, 0},
        SysCase{"Unique129Characters", {"unique=" + std::string(129, 'u')}, {}, 8},
        SysCase{"UniqueEmptyQuotesIsRead", {"unique=\"\""}, {}, 0},
        SysCase{"NoMajor", {}, {"majorversion"}, 6}, SysCase{"NoMinor", {}, {"minorversion"}, 6},
        SysCase{"NoBuildPhase", {}, {"buildphase"}, 6}, SysCase{"NoBuildNumber", {}, {"buildnumber"}, 6},
        SysCase{"MajorOfFiveCharacters", {}, {"majorversion=10000"}, 6},
        SysCase{"BuildPhase17Characters", {}, {"buildphase=" + std::string(17, '1')}, 6},
        SysCase{"BuildNumberNineCharacters", {}, {"buildnumber=123456789"}, 6},
        SysCase{"BuildNumberEightCharacters", {}, {"buildnumber=12345678"}, 0},
        SysCase{"NoProductVersionIsFine", {}, {"productversion"}, 0},
        SysCase{"ProductVersionTooLongIsFine", {}, {"productversion=" + std::string(33, '6')}, 0},
        SysCase{"BuildNumberZero", {}, {"buildnumber=0"}, 6},
        SysCase{"BuildNumberNotANumber", {}, {"buildnumber=abc"}, 6},
        SysCase{"BuildNumberEmptyQuotes", {}, {"buildnumber=\"\""}, 6},
        SysCase{"Version100IsValid", {}, {"majorversion=1", "minorversion=0", "buildnumber=1"}, 0},
        SysCase{"Version99IsNot", {}, {"majorversion=0", "minorversion=99"}, 6},
        SysCase{"MinorRemainderDoesNotLiftMajorZero", {}, {"majorversion=0", "minorversion=199"}, 6},
        SysCase{"NegativeMinorBelow100", {}, {"majorversion=1", "minorversion=-5"}, 6}),
    [](const ::testing::TestParamInfo<SysCase> &p) { return p.param.name; });

// Each row rewrites both files and checks every field. The version is major * 100 + minor in every
// row: 6 and 112 give 612, and 6 and -5 give 595.
TEST(SysVersionRecordFields, FilledInOrderWithVersionNumber)
{
    struct FieldCase {
        std::vector<std::string> modelEdits;
        std::vector<std::string> versionEdits;
        int32_t major, minor, version, buildphase, buildnumber;
        const char *productversion;
        const char *os_name;
    };
    const FieldCase cases[] = {
        {{}, {}, 6, 2, 602, 0, 23824, "6.2.1", "KXR"},
        {{"os_name=\"KXE\""}, {"minorversion=112"}, 6, 112, 612, 0, 23824, "6.2.1", "KXE"},
        {{}, {"minorversion=-5"}, 6, -5, 595, 0, 23824, "6.2.1", "KXR"},
        // os_name: absent or without value gives "KXR", empty quotes an empty name, too long "KXR"
        {{"os_name"}, {}, 6, 2, 602, 0, 23824, "6.2.1", "KXR"},
        {{"os_name="}, {}, 6, 2, 602, 0, 23824, "6.2.1", "KXR"},
        {{"os_name=\"\""}, {}, 6, 2, 602, 0, 23824, "6.2.1", ""},
        {{"os_name=12345678"}, {}, 6, 2, 602, 0, 23824, "6.2.1", "12345678"},
        {{"os_name=123456789"}, {}, 6, 2, 602, 0, 23824, "6.2.1", "KXR"},
        // product version: absent or over 32 characters leaves it empty
        {{}, {"productversion"}, 6, 2, 602, 0, 23824, "", "KXR"},
        {{},
         {"productversion=" + std::string(32, '7')},
         6,
         2,
         602,
         0,
         23824,
         "77777777777777777777777777777777",
         "KXR"},
        {{}, {"productversion=" + std::string(33, '7')}, 6, 2, 602, 0, 23824, "", "KXR"},
        // numbers: leading digits count, the rest is ignored; beyond 32 bits clamps on every target
        {{}, {"buildnumber=\"23824-1\"", "buildphase=\"12x\""}, 6, 2, 602, 12, 23824, "6.2.1", "KXR"},
        {{}, {"buildphase=99999999999"}, 6, 2, 602, INT32_MAX, 23824, "6.2.1", "KXR"},
        {{}, {"buildphase=-99999999999"}, 6, 2, 602, INT32_MIN, 23824, "6.2.1", "KXR"},
        {{}, {"buildphase=\"\""}, 6, 2, 602, 0, 23824, "6.2.1", "KXR"},
    };
    // A fresh root for each row keeps one row's files from reaching the next. On failure, the
    // ASSERT prints the version text that was written.
    for (const FieldCase &c : cases) {
        TempDir root;
        root.Write(kModelFile, Lines(kModel, c.modelEdits));
        root.Write(kSysVersionFile, Lines(kSysVersion, c.versionEdits));
        SYS_VERSION_INFO info{};
        int32_t code = 0;
        ASSERT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), 0)
            << Lines(kSysVersion, c.versionEdits);
        EXPECT_EQ(info.major, c.major);
        EXPECT_EQ(info.minor, c.minor);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.buildphase, c.buildphase);
        EXPECT_EQ(info.buildnumber, c.buildnumber);
        EXPECT_STREQ(info.productversion, c.productversion);
        EXPECT_STREQ(info.os_name, c.os_name);
        EXPECT_STREQ(info.unique, "vexa_armada_ds216j");
    }
}

// The version file repeats majorversion and buildnumber after the base lines. The expected 6 and
// 23824 come from the first lines, so later duplicates are ignored, as they are for unique and
// os_name.
TEST(SysVersionRecordFields, FirstOfTwoLinesCounts)
{
    TempDir root;
    root.Write(kModelFile, "unique=first\nunique=second\nos_name=ONE\nos_name=TWO\n");
    root.Write(kSysVersionFile, Lines(kSysVersion, {}) + "majorversion=9\nbuildnumber=1\n");
    SYS_VERSION_INFO info{};
    int32_t code = 0;
    ASSERT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), 0);
    EXPECT_STREQ(info.unique, "first");
    EXPECT_STREQ(info.os_name, "ONE");
    EXPECT_EQ(info.major, 6);
    EXPECT_EQ(info.buildnumber, 23824);
}

// The shared info and code carry over between blocks. Each block's expected code is set by its own
// call, since each of these calls fails.
TEST(SysVersionRecordFiles, MissingOrUnreadableFiles)
{
    SYS_VERSION_INFO info{};
    int32_t code = 0;
    {
        // With no files at all, the code is 8 and not 6, because the model file is read before the
        // version file.
        TempDir root; // nothing at all: the model file is read first
        EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 8);
    }
    {
        TempDir root;
        root.Write(kModelFile, Lines(kModel, {}));
        EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 6);
    }
    {
        TempDir root; // record files that are directories cannot be read
        fs::create_directories(root.path() / kModelFile);
        EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 8);
        // Removes the directory that stood in for the model file, so Write can put a real file at
        // that name.
        fs::remove(root.path() / kModelFile);
        root.Write(kModelFile, Lines(kModel, {}));
        fs::create_directories(root.path() / kSysVersionFile);
        EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 6);
    }
    {
        TempDir root; // a root given with a trailing slash names the same files
        root.Write(kModelFile, Lines(kModel, {}));
        root.Write(kSysVersionFile, Lines(kSysVersion, {}));
        EXPECT_EQ(UPDTGetSysVersionInfo((root.path().string() + "/").c_str(), &info, &code), 0);
    }
}

// Pads a root under dir so that root + "/" + name is exactly `length` characters long.
fs::path RootForPathLength(const fs::path &dir, const std::string &name, size_t length)
{
    // fixed counts dir, the separator after it, the separator after the padding, and name. For
    // example, a 24-character dir and the 26-character model file name give fixed = 52, so a
    // length of 127 needs 75 characters of padding.
    size_t fixed = dir.string().size() + 1 + 1 + name.size(); // dir "/" pad "/" name
    EXPECT_LT(fixed, length);
    return dir / std::string(length - fixed, 'r');
}

// Only the model file's path is measured. It is the longer of the two record paths, so it is the
// one that reaches the limit: 127 characters are read, and 128 are refused with code 8 instead of
// being shortened to another path.
TEST(SysVersionRecordFiles, RootTooLongIsRefusedNotCut)
{
    TempDir dir;
    for (size_t length : {127u, 128u}) {
        fs::path root = RootForPathLength(dir.path(), kModelFile, length);
        // The padding directory relative to dir, so Write can place both record files under it.
        std::string rel = fs::relative(root, dir.path()).string();
        dir.Write(rel + "/" + kModelFile, Lines(kModel, {}));
        dir.Write(rel + "/" + kSysVersionFile, Lines(kSysVersion, {}));
        SYS_VERSION_INFO info{};
        int32_t code = 0;
        int ret = UPDTGetSysVersionInfo(root.c_str(), &info, &code);
        if (length == 127) {
            EXPECT_EQ(ret, 0);
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(code, 8);
        }
    }
}

TEST(SysVersionRecordFiles, RecordUntouchedUntilEveryKeyIsRead)
{
    TempDir root;
    root.Write(kModelFile, Lines(kModel, {}));
    root.Write(kSysVersionFile, Lines(kSysVersion, {"buildnumber"}));
    SYS_VERSION_INFO info{};
    // Every byte is set to 0x5A, so memcmp can prove that a failed read changed no byte of the
    // record, padding included.
    std::memset(&info, 0x5A, sizeof info);
    SYS_VERSION_INFO before = info;
    int32_t code = 0;
    EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // Only the validity test failing leaves the values read in the record.
    root.Write(kSysVersionFile, Lines(kSysVersion, {"buildnumber=0"}));
    EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, &code), -1);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(info.version, 602);
    EXPECT_EQ(info.buildnumber, 0);
    EXPECT_STREQ(info.productversion, "6.2.1");
}

// A null root or a null record fails without touching code, which stays -7. With a null code
// pointer, only the return value can be checked.
TEST(SysVersionRecordFiles, MissingArgumentsSetNoCode)
{
    TempDir root;
    SYS_VERSION_INFO info{};
    int32_t code = -7;
    EXPECT_EQ(UPDTGetSysVersionInfo(nullptr, &info, &code), -1);
    EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), nullptr, &code), -1);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(UPDTGetSysVersionInfo(root.path().c_str(), &info, nullptr), -1);
}

// --- patch record --------------------------------------------------------------------------------

struct PatchCase {
    const char *name;
    std::vector<std::string> edits;
    int32_t code; // 0: read
};

class PatchVersionRecord : public ::testing::TestWithParam<PatchCase> {};

// Same pattern as the system suite, with one VERSION file and a preset code of -7.
TEST_P(PatchVersionRecord, ReadsOrRefuses)
{
    const PatchCase &c = GetParam();
    TempDir dir;
    dir.Write("VERSION", Lines(kPatchVersion, c.edits));

    PATCH_VERSION_INFO info{};
    int32_t code = -7;
    int ret = UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code);
    if (c.code == 0) {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(code, -7);
    } else {
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(code, c.code);
    }
}

// A size value of 127 characters is read, and one of 128 is refused with 7. Product version,
// whether missing or too long, does not make the read fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchVersionRecord,
    ::testing::Values(PatchCase{"Complete", {}, 0}, PatchCase{"NoUnique", {"unique"}, 9},
                      PatchCase{"UniqueTooLong", {"unique=" + std::string(129, 'u')}, 9},
                      PatchCase{"NoMajor", {"majorversion"}, 7}, PatchCase{"NoMinor", {"minorversion"}, 7},
                      PatchCase{"NoBuildPhase", {"buildphase"}, 7},
                      PatchCase{"NoBuildNumber", {"buildnumber"}, 7},
                      PatchCase{"NoExtractSize", {"extractsize"}, 7},
                      PatchCase{"NoPackageSize", {"packageextractsize"}, 7},
                      PatchCase{"NoIndexdbSize", {"indexdbextractsize"}, 7},
                      PatchCase{"NoVexahdpackSize", {"vexahdpackimgextractsize"}, 7},
                      PatchCase{"SizeWithoutValue", {"extractsize="}, 7},
                      PatchCase{"Size127Characters", {"extractsize=" + std::string(127, '1')}, 0},
                      PatchCase{"Size128Characters", {"extractsize=" + std::string(128, '1')}, 7},
                      PatchCase{"MajorOfFiveCharacters", {"majorversion=10000"}, 7},
                      PatchCase{"NoProductVersionIsFine", {"productversion"}, 0},
                      PatchCase{"ProductVersionTooLongIsFine", {"productversion=" + std::string(33, '6')}, 0},
                      PatchCase{"BuildNumberZero", {"buildnumber=0"}, 7},
                      PatchCase{"BuildNumberNotANumber", {"buildnumber=x1"}, 7},
                      PatchCase{"Version99", {"majorversion=0", "minorversion=99"}, 7},
                      PatchCase{"Version100", {"majorversion=1", "minorversion=0", "buildnumber=1"}, 0}),
    [](const ::testing::TestParamInfo<PatchCase> &p) { return p.param.name; });

// Sizes are 64-bit. 5000000000 is kept whole, "12abc" gives its leading 12, empty quotes give 0,
// and twenty nines are clamped to INT64_MAX.
TEST(PatchVersionRecordFields, FilledWithSizesIn64Bits)
{
    TempDir dir;
    dir.Write("VERSION", Lines(kPatchVersion,
                               {"minorversion=112", "extractsize=5000000000", "packageextractsize=\"12abc\"",
                                "indexdbextractsize=\"\"", "vexahdpackimgextractsize=99999999999999999999"}));
    PATCH_VERSION_INFO info{};
    int32_t code = 0;
    ASSERT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), 0);
    EXPECT_STREQ(info.unique, "vexa_armada_ds216j");
    EXPECT_STREQ(info.productversion, "6.2.2");
    EXPECT_EQ(info.major, 6);
    EXPECT_EQ(info.minor, 112);
    EXPECT_EQ(info.version, 612);
    EXPECT_EQ(info.buildphase, 1);
    EXPECT_EQ(info.buildnumber, 24922);
    EXPECT_EQ(info.extractsize, 5000000000);
    EXPECT_EQ(info.packageextractsize, 12);
    EXPECT_EQ(info.indexdbextractsize, 0);
    EXPECT_EQ(info.vexahdpackimgextractsize, INT64_MAX);
}

TEST(PatchVersionRecordFile, MustBeANonEmptyOwnerReadableRegularFile)
{
    const std::string good = Lines(kPatchVersion, {});
    PATCH_VERSION_INFO info{};
    int32_t code = 0;
    {
        TempDir dir; // missing
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
    }
    {
        // The file is refused because of its mode bits and not because an open fails. After chmod
        // to 0400 the same contents are read.
        TempDir dir; // mode 0200: refused by its mode, even for root who could read it
        dir.Write("VERSION", good, 0200);
        // Reset before each refused case, so the expected 7 comes from this call and not from an
        // earlier one.
        code = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
        ASSERT_EQ(chmod((dir.path() / "VERSION").c_str(), 0400), 0);
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), 0);
    }
    {
        TempDir dir; // empty
        dir.Write("VERSION", "");
        code = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
    }
    {
        TempDir dir; // a directory
        fs::create_directories(dir.path() / "VERSION");
        code = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
    }
    {
        // The link is followed while its target exists. Once "real" is removed, the dangling link
        // is refused like a missing file.
        TempDir dir; // a symbolic link counts as what it points at
        dir.Write("real", good);
        fs::create_symlink("real", dir.path() / "VERSION");
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), 0);
        fs::remove(dir.path() / "real");
        code = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
        EXPECT_EQ(code, 7);
    }
}

TEST(PatchVersionRecordFile, DirectoryTooLongIsRefusedNotCut)
{
    TempDir base;
    for (size_t length : {511u, 512u}) {
        // Nest the padding so that no single name exceeds the file system's limit.
        fs::path dir = base.path();
        size_t want = length - std::string("/VERSION").size();
        while (dir.string().size() < want) {
            size_t room = want - dir.string().size() - 1;
            dir /= std::string(std::min<size_t>(room, 200), 'd');
        }
        // Confirms that the loop reached exactly the intended length, so the 511 and 512 cases sit
        // on either side of the limit.
        ASSERT_EQ((dir / "VERSION").string().size(), length);
        fs::create_directories(dir);
        std::ofstream(dir / "VERSION") << Lines(kPatchVersion, {});
        PATCH_VERSION_INFO info{};
        int32_t code = 0;
        int ret = UPDTGetPatchVersionInfo(dir.c_str(), &info, &code);
        // A directory path whose VERSION path is 511 characters is read; at 512 it is refused with
        // 7 instead of being shortened.
        if (length == 511) {
            EXPECT_EQ(ret, 0);
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(code, 7);
        }
    }
}

TEST(PatchVersionRecordFile, RecordUntouchedUntilEveryKeyIsRead)
{
    TempDir dir;
    // The size key that is dropped is the last one in kPatchVersion, so every other key is present
    // when the read fails.
    dir.Write("VERSION", Lines(kPatchVersion, {"vexahdpackimgextractsize"}));
    PATCH_VERSION_INFO info{};
    std::memset(&info, 0x5A, sizeof info);
    PATCH_VERSION_INFO before = info;
    int32_t code = 0;
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // Major 1 and minor -1 give version 99, below 100. Every key was read, so the refused record
    // still holds version 99 and the extract size of 409600.
    dir.Write("VERSION", Lines(kPatchVersion, {"majorversion=1", "minorversion=-1"}));
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, &code), -1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(info.version, 99);
    EXPECT_EQ(info.extractsize, 409600);
}

// Same argument checks as the system record: a null directory or a null record leaves code at -7.
TEST(PatchVersionRecordFile, MissingArgumentsSetNoCode)
{
    TempDir dir;
    dir.Write("VERSION", Lines(kPatchVersion, {}));
    PATCH_VERSION_INFO info{};
    int32_t code = -7;
    EXPECT_EQ(UPDTGetPatchVersionInfo(nullptr, &info, &code), -1);
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), nullptr, &code), -1);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.path().c_str(), &info, nullptr), -1);
}

} // namespace
