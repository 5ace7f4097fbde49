// The version gate's writes to the device's message file and update log, its system-log lines, and
// the system record read from the device's own root "/".
#include <sys/stat.h>
#include <syslog.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "version.h"

namespace {

// version folds major and minor into one number, keeping two digits of minor: 6.2 gives 602 and
// 4.3 gives 403. os_name is fixed and productversion defaults to empty.
SYS_VERSION_INFO System(int32_t major, int32_t minor, int32_t buildnumber, const char *productversion = "")
{
    SYS_VERSION_INFO sys{};
    sys.major = major;
    sys.minor = minor;
    sys.version = major * 100 + minor % 100;
    sys.buildnumber = buildnumber;
    std::strcpy(sys.productversion, productversion);
    std::strcpy(sys.os_name, "KXR");
    return sys;
}

// Every patch is 6.2 (602); only its build number and product version vary between tests.
PATCH_VERSION_INFO Patch(int32_t buildnumber, const char *productversion)
{
    PATCH_VERSION_INFO patch{};
    patch.major = 6;
    patch.minor = 2;
    patch.version = 602;
    patch.buildnumber = buildnumber;
    std::strcpy(patch.productversion, productversion);
    return patch;
}

// Runs the gate inside the device: the exit status is its failure code, 0 when it let the patch pass,
// and 99 when it failed without a code.
sandbox::Result RunGate(sandbox::Device &dev, const SYS_VERSION_INFO &sys, const PATCH_VERSION_INFO &patch,
                        int net, int disk)
{
    // The lambda's return value becomes the device run's exit status, so a gate that refuses with
    // code 20 exits with 20.
    return dev.run([&] {
        int32_t code = 0;
        int ret = UPDTCheckVersion(&sys, &patch, net, disk, &code);
        // A refusal that sets no code maps to 99, so it cannot pass for an accepted patch, which
        // exits 0.
        return ret == 0 ? 0 : (code != 0 ? code : 99);
    });
}

// The error-priority messages of a run that match the pattern (the "file:line " prefix included).
size_t CountLogged(const sandbox::Result &result, const std::string &pattern)
{
    // regex_match must cover the whole message, so each pattern spells out all of it or ends in
    // ".*".
    const std::regex re(pattern);
    size_t count = 0;
    for (const sandbox::LogLine &line : result.log) {
        // Lines of any other priority are ignored, even if their text matches.
        if (line.severity == LOG_ERR && std::regex_match(line.message, re)) {
            ++count;
        }
    }
    return count;
}

void NewDevice(sandbox::Device &dev)
{
    // /var/log exists on every device, so whether the update log appears depends on the gate
    // alone.
    dev.dir("/var/log");
}

struct IntermediateCase {
    SYS_VERSION_INFO sys;
    const char *line;
};

TEST(VersionGateSandbox, IntermediateReleaseMessageForEachRow)
{
    SANDBOX_REQUIRE();
    // Each system sits inside a different row: 2.0 build 1000 is version 200 and 5.2 build 5967 is
    // 502, so the release named follows the table.
    const IntermediateCase cases[] = {
        {System(2, 0, 1000), "extramsg=\"Please upgrade to KXR 2.1 first.\"\n"},
        {System(4, 2, 3000), "extramsg=\"Please upgrade to KXR 4.3 first.\"\n"},
        {System(4, 3, 3827), "extramsg=\"Please upgrade to KXR 5.0 first.\"\n"},
        {System(5, 2, 5564), "extramsg=\"Please upgrade to KXR 5.2-5565 first.\"\n"},
        {System(5, 2, 5967), "extramsg=\"Please upgrade to KXR 6.0-7321 first.\"\n"},
    };
    for (const IntermediateCase &c : cases) {
        sandbox::Device dev;
        NewDevice(dev);
        sandbox::Result result = RunGate(dev, c.sys, Patch(24922, "6.2.2"), 0, 0);
        // 20 is the gate's code for a system that needs an intermediate release.
        ASSERT_TRUE(result.exited_with(20)) << result.describe();
        EXPECT_EQ(dev.read("/tmp/update.message"), c.line);
        EXPECT_EQ(CountLogged(result, "updt_check_version\\.cpp:[0-9]+ orgKXRVersion=" +
                                          std::to_string(c.sys.version)),
                  1u);
        EXPECT_FALSE(dev.exists("/var/log/vexaupdate.log")) << "a refused patch is not logged as an upgrade";
    }
}

TEST(VersionGateSandbox, MessageReplacesAnEarlierOneAndKeepsOtherLines)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    NewDevice(dev);
    // The earlier extramsg line comes first and other=1 after it; the gate rewrites only the
    // extramsg value, in place.
    dev.file("/tmp/update.message",
             "extramsg=\"Please reboot the system and upgrade immediately.\"\nother=1\n");
    // 6.2 build 7320 is version 602 below build 7321, so it needs the 6.0-7321 step.
    sandbox::Result result = RunGate(dev, System(6, 2, 7320), Patch(24922, "6.2.2"), 0, 0);
    ASSERT_TRUE(result.exited_with(20)) << result.describe();
    EXPECT_EQ(dev.read("/tmp/update.message"),
              "extramsg=\"Please upgrade to KXR 6.0-7321 first.\"\nother=1\n");
}

TEST(VersionGateSandbox, UnwritableMessageFileIsLoggedAndStillRefuses)
{
    SANDBOX_REQUIRE();
    // false plants a directory at the message path, true a FIFO.
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        sandbox::Device dev;
        NewDevice(dev);
        if (fifo) {
            // A FIFO planted at the path must neither block the gate nor be written through: the
            // message file is the update's, and the run's own file takes its name.
            ASSERT_EQ(mkfifo(dev.host_path("/tmp/update.message").c_str(), 0666), 0);
        } else {
            dev.dir("/tmp/update.message");
        }
        sandbox::RunOptions options;
        // The timeout ends a run that blocks on the FIFO, so the test fails instead of hanging.
        options.timeout = std::chrono::milliseconds(10000);
        sandbox::Result result = dev.run(
            [] {
                SYS_VERSION_INFO sys = System(6, 2, 7000);
                PATCH_VERSION_INFO patch = Patch(24922, "6.2.2");
                int32_t code = 0;
                // Only a -1 answer passes its code on; anything else exits 99, which fails
                // exited_with(20).
                return UPDTCheckVersion(&sys, &patch, 0, 0, &code) == -1 ? code : 99;
            },
            options);
        ASSERT_TRUE(result.exited_with(20)) << result.describe();
        // A directory cannot give way to the run's own file: the claim of the name fails and says
        // why, and the key=value writer refuses it by its own rule, with its own record.
        EXPECT_EQ(CountLogged(result, "updt_check_version\\.cpp:[0-9]+ Failed to VLIBCFileSetKeyValue"
                                      "\\[0x0900 file_set_key_value\\.cpp:39\\]"),
                  fifo ? 0u : 1u);
        // Only the directory is logged as not replaced; the FIFO's name is taken by a new file and
        // nothing is logged.
        EXPECT_EQ(CountLogged(result, "file_claim_own\\.cpp:[0-9]+ /tmp/update.message is not a file of .* "
                                      "\\(it is not a regular file\\): not replaced, Is a directory"),
                  fifo ? 0u : 1u);
        if (fifo) {
            // The read finds a file holding only the gate's line, so nothing was written through
            // the FIFO.
            EXPECT_EQ(dev.read("/tmp/update.message"),
                      "extramsg=\"Please upgrade to KXR 6.0-7321 first.\"\n");
        }
    }
}

struct LogCase {
    SYS_VERSION_INFO sys;
    PATCH_VERSION_INFO patch;
    int net;
    int disk;
    const char *text;
    const char *buildLog;
};

TEST(VersionGateSandbox, AcceptedPatchWritesOneUpdateLogLine)
{
    SANDBOX_REQUIRE();
    // The text is built from the product version and build number; an empty product version
    // becomes major.minor.0, so 6.2 build 900 reads 6.2.0.900.
    const LogCase cases[] = {
        {System(6, 2, 23824, "6.2.1"), Patch(24922, "6.2.2"), 0, 0,
         "Upgrade from version 6.2.1.23824 to version 6.2.2.24922",
         "orgBuildNumber = 23824, newBuildNumber=24922"},
        // a system without a product version, during a network installation
        {System(6, 2, 900), Patch(950, "6.2.1"), 1, 0, "Upgrade from version 6.2.0.900 to version 6.2.1.950",
         "orgBuildNumber = 900, newBuildNumber=950"},
        // the same build onto a system on disk
        {System(6, 2, 23824, "6.2.1"), Patch(23824, "6.2.1"), 1, 1,
         "Upgrade from version 6.2.1.23824 to version 6.2.1.23824",
         "orgBuildNumber = 23824, newBuildNumber=23824"},
    };
    for (const LogCase &c : cases) {
        sandbox::Device dev;
        NewDevice(dev);
        sandbox::Result result = RunGate(dev, c.sys, c.patch, c.net, c.disk);
        ASSERT_TRUE(result.exited_with(0)) << result.describe();
        // The whole file must match: one stamp in year/month/day and hour:minute:second form, a
        // tab, the text and a newline, so exactly one line.
        const std::regex line("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t" +
                              std::string(c.text) + "\n");
        std::string log = dev.read("/var/log/vexaupdate.log");
        EXPECT_TRUE(std::regex_match(log, line)) << log;
        EXPECT_EQ(CountLogged(result, std::string("updt_check_version\\.cpp:[0-9]+ ") + c.buildLog), 1u);
        EXPECT_FALSE(dev.exists("/tmp/update.message"));
    }
}

TEST(VersionGateSandbox, RefusalsWriteNoFileAndSayWhy)
{
    SANDBOX_REQUIRE();
    {
        sandbox::Device dev;
        NewDevice(dev);
        // Major 1 against a major 6 patch is refused with code 13, even with net set.
        sandbox::Result result = RunGate(dev, System(1, 0, 9000), Patch(24922, "6.2.2"), 1, 0);
        ASSERT_TRUE(result.exited_with(13)) << result.describe();
        EXPECT_EQ(CountLogged(result, "updt_check_version\\.cpp:[0-9]+ orgMajorVersion=1, patch version: 6"),
                  1u);
        EXPECT_FALSE(dev.exists("/tmp/update.message"));
        EXPECT_FALSE(dev.exists("/var/log/vexaupdate.log"));
    }
    {
        sandbox::Device dev;
        NewDevice(dev);
        // Same build, with net and disk 0: refused with code 10.
        sandbox::Result result = RunGate(dev, System(6, 2, 23824, "6.2.1"), Patch(23824, "6.2.1"), 0, 0);
        ASSERT_TRUE(result.exited_with(10)) << result.describe();
        EXPECT_EQ(CountLogged(result,
                              "updt_check_version\\.cpp:[0-9]+ orgBuildNumber = 23824, newBuildNumber=23824"),
                  1u);
        EXPECT_FALSE(dev.exists("/tmp/update.message"));
        EXPECT_FALSE(dev.exists("/var/log/vexaupdate.log"));
    }
}

TEST(SysVersionRecordSandbox, ReadsTheRunningSystemUnderSlash)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The reader takes its root as a parameter; "/" here is the device's root, and both files are
    // read from under /etc.defaults.
    dev.file("/etc.defaults/vexainfo.conf", "unique=\"vexa_armada_ds216j\"\n");
    dev.file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                                      "productversion=\"6.2.1\"\nbuildnumber=\"23824\"\n");
    sandbox::Result result = dev.run([] {
        SYS_VERSION_INFO info{};
        int32_t code = 0;
        if (UPDTGetSysVersionInfo("/", &info, &code) != 0) {
            return code;
        }
        // 602 is major 6 times 100 plus minor 2; unique comes from vexainfo.conf and os_name is
        // set by the reader.
        std::printf("%d %d %s %s", info.version, info.buildnumber, info.os_name, info.unique);
        return 0;
    });
    ASSERT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_EQ(result.out, "602 23824 KXR vexa_armada_ds216j");

    // Without vexainfo.conf the reader fails with code 8; its message shows the root and
    // "/etc.defaults" joined, hence "//".
    dev.remove("/etc.defaults/vexainfo.conf");
    result = dev.run([] {
        SYS_VERSION_INFO info{};
        int32_t code = 0;
        return UPDTGetSysVersionInfo("/", &info, &code) == -1 ? code : 99;
    });
    ASSERT_TRUE(result.exited_with(8)) << result.describe();
    EXPECT_EQ(
        CountLogged(
            result,
            "updt_get_sys_version_info\\.cpp:[0-9]+ fail to read company in //etc.defaults/vexainfo.conf"),
        1u);
}

struct RecordLogCase {
    // Each case is one VERSION file written under /etc.defaults beside a vexainfo.conf that has
    // unique=u.
    std::string version; // contents of the VERSION file
    int32_t code;
    const char *message; // pattern after the "file:line " prefix
};

TEST(SysVersionRecordSandbox, EachFailureSaysWhich)
{
    SANDBOX_REQUIRE();
    // Each row drops one required key, in the order the reader checks them, or gives a bad value;
    // every such failure gives code 6.
    const RecordLogCase cases[] = {
        {"minorversion=2\nbuildphase=0\nbuildnumber=1\n", 6,
         "fail to read major version in //etc.defaults/VERSION"},
        {"majorversion=6\nbuildphase=0\nbuildnumber=1\n", 6,
         "fail to read minor version in //etc.defaults/VERSION"},
        {"majorversion=6\nminorversion=2\nbuildnumber=1\n", 6,
         "fail to read buildphase in //etc.defaults/VERSION"},
        {"majorversion=6\nminorversion=2\nbuildphase=0\n", 6,
         "fail to read buildnumber in //etc.defaults/VERSION"},
        {"majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=x\n", 6,
         "bad buildnumber or version of system in \\[/\\]: x, 6, 2"},
        {"majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=1\nproductversion=" +
             std::string(33, '6') + "\n",
         0, "fail to read porduct version in //etc.defaults/VERSION"},
    };
    for (const RecordLogCase &c : cases) {
        sandbox::Device dev;
        dev.file("/etc.defaults/vexainfo.conf", "unique=u\n");
        dev.file("/etc.defaults/VERSION", c.version);
        sandbox::Result result = dev.run([] {
            SYS_VERSION_INFO info{};
            int32_t code = 0;
            return UPDTGetSysVersionInfo("/", &info, &code) == 0 ? 0 : code;
        });
        ASSERT_TRUE(result.exited_with(c.code)) << result.describe();
        EXPECT_EQ(CountLogged(result, std::string("updt_get_sys_version_info\\.cpp:[0-9]+ ") + c.message), 1u)
            << c.version;
    }
}

TEST(PatchVersionRecordSandbox, EachFailureSaysWhich)
{
    SANDBOX_REQUIRE();
    // head holds every required key and sizes the four size keys; each row leaves one out, and a
    // missing size is named by the first absent key.
    const std::string head = "unique=u\nmajorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=9\n";
    const std::string sizes =
        "extractsize=1\npackageextractsize=2\nindexdbextractsize=3\nvexahdpackimgextractsize=4\n";
    const RecordLogCase cases[] = {
        {"", 7, "the file \\[/patch/VERSION\\]"},
        {"minorversion=2\nbuildphase=0\nbuildnumber=9\nunique=u\n" + sizes, 7,
         "Fail to read new major version"},
        {"unique=u\nmajorversion=6\nbuildphase=0\nbuildnumber=9\n" + sizes, 7,
         "Fail to read new minor version"},
        {"unique=u\nmajorversion=6\nminorversion=2\nbuildnumber=9\n" + sizes, 7,
         "Fail to read new build phase"},
        {"unique=u\nmajorversion=6\nminorversion=2\nbuildphase=0\n" + sizes, 7,
         "Fail to read new build number"},
        {head + "productversion=" + std::string(33, '6') + "\n" + sizes, 0,
         "Fail to read new product version"},
        {head, 7, "Fail to get patch size"},
        {head + "extractsize=1\n", 7, "Fail to get package size"},
        {head + "extractsize=1\npackageextractsize=2\n", 7, "Fail to get indexdb size"},
        {head + "extractsize=1\npackageextractsize=2\nindexdbextractsize=3\n", 7,
         "Fail to get vexahdpack size"},
        {"unique=u\nmajorversion=0\nminorversion=2\nbuildphase=0\nbuildnumber=9\n" + sizes, 7,
         "bad buildnumber or version of patch in \\[/patch/VERSION\\]: 9, 0, 2"},
    };
    for (const RecordLogCase &c : cases) {
        sandbox::Device dev;
        dev.file("/patch/VERSION", c.version);
        sandbox::Result result = dev.run([] {
            PATCH_VERSION_INFO info{};
            int32_t code = 0;
            return UPDTGetPatchVersionInfo("/patch", &info, &code) == 0 ? 0 : code;
        });
        ASSERT_TRUE(result.exited_with(c.code)) << result.describe();
        EXPECT_EQ(CountLogged(result, std::string("updt_get_patch_version_info\\.cpp:[0-9]+ ") + c.message),
                  1u)
            << c.version;
    }

    // Without "unique" the reader refuses silently.
    sandbox::Device dev;
    // A file with only majorversion, and no unique key.
    dev.file("/patch/VERSION", "majorversion=6\n");
    sandbox::Result result = dev.run([] {
        PATCH_VERSION_INFO info{};
        int32_t code = 0;
        return UPDTGetPatchVersionInfo("/patch", &info, &code) == 0 ? 0 : code;
    });
    // The reader fails with 9 and logs no error at all, which ".*" would otherwise match.
    ASSERT_TRUE(result.exited_with(9)) << result.describe();
    EXPECT_EQ(CountLogged(result, "updt_get_patch_version_info.*"), 0u);
}

} // namespace
