// The progress, message and update-log writers at their fixed device paths.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_info.h"
#include "progress.h"
#include "sandbox.h"

namespace {

class ProgressFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
    }
    std::unique_ptr<sandbox::Device> dev_;
};

// Each step writes one line over the previous ones; the file is never
// truncated.
TEST_F(ProgressFiles, ProgressLinesAreCappedAndOverwriteInPlace)
{
    struct Step {
        char stage;
        int value;
        const char *file;
    };
    const Step steps[] = {
        {'A', -21, "A:-21:      "}, {'P', 40, "P:40:       "},  {'P', 150, "P:100:      "},
        {'R', 0, "R:0:        "},   {'C', -61, "C:-61:      "},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.file);
        sandbox::Result r = dev_->run([&] { return UPDTProgressSet(s.stage, s.value) == 0 ? 0 : 1; });
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(dev_->read("/tmp/update.progress"), s.file);
    }
}

// The patching reports after every chunk; it rewrites the file only when its line would change or
// another line was written since.
TEST_F(ProgressFiles, PatchingRepeatsNoLineButAfterAnotherWriter)
{
    sandbox::Result r = dev_->run([] {
        auto show = [] {
            char sz[32] = {};
            FILE *f = std::fopen("/tmp/update.progress", "r");
            if (f != nullptr) {
                (void)!std::fread(sz, 1, sizeof sz - 1, f);
                std::fclose(f);
            }
            std::printf("[%s]", sz);
        };
        auto overwrite = [] {
            FILE *f = std::fopen("/tmp/update.progress", "w");
            std::fputs("outside", f);
            std::fclose(f);
        };
        gu64UpdtProgressTotal = 400;
        gu64UpdtProgress = 10;
        UpdtPatchProgressWrite();
        show();
        overwrite();
        gu64UpdtProgress = 19; // still 60 %
        UpdtPatchProgressWrite();
        show();
        gu64UpdtProgress = 20; // 62 %
        UpdtPatchProgressWrite();
        show();
        UPDTProgressSet('C', 5);
        UpdtPatchProgressWrite();
        show();
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "[P:61:      ][outside][P:62:      ][P:62:      ]");
}

// A line dropped because the driver held the lock too long is not in the file: the next chunk of the
// same percent writes it once the lock is free.
TEST_F(ProgressFiles, PatchingWritesALineDroppedOnAHeldLockOnceTheLockIsFree)
{
    sandbox::Result r = dev_->run([] {
        auto show = [] {
            char sz[32] = {};
            FILE *f = std::fopen("/tmp/update.progress", "r");
            if (f != nullptr) {
                (void)!std::fread(sz, 1, sizeof sz - 1, f);
                std::fclose(f);
            }
            std::printf("[%s]", sz);
        };
        gu64UpdtProgressTotal = 400;
        gu64UpdtProgress = 10; // 61 %
        UpdtPatchProgressWrite();
        show();
        // The driver reads under the lock, on a descriptor of its own.
        const int fdDriver = open("/tmp/update.progress", O_RDONLY | O_CLOEXEC);
        if (fdDriver < 0 || flock(fdDriver, LOCK_EX) != 0) {
            return 2;
        }
        gu64UpdtProgress = 20; // 62 %
        UpdtPatchProgressWrite();
        show();
        flock(fdDriver, LOCK_UN);
        close(fdDriver);
        gu64UpdtProgress = 21; // still 62 %
        UpdtPatchProgressWrite();
        show();
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "[P:61:      ][P:61:      ][P:62:      ]");
}

// The link gives way to the run's own file; what it points to is never written.
TEST_F(ProgressFiles, PlantedLinkIsNotFollowed)
{
    dev_->file("/etc/shadow", "root:x:\n").symlink("/tmp/update.progress", "/etc/shadow");
    sandbox::Result r = dev_->run([] { return UPDTProgressSet('A', -21) == 0 ? 0 : 1; });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev_->read("/etc/shadow"), "root:x:\n");
    EXPECT_TRUE(S_ISREG(dev_->mode("/tmp/update.progress")));
    EXPECT_EQ(dev_->read("/tmp/update.progress"), "A:-21:      ");
}

TEST_F(ProgressFiles, MessageIsWrittenOverTheStartOfTheMessageFile)
{
    dev_->file("/tmp/update.message", "extramsg=\"a much longer earlier message\"");
    sandbox::Result r = dev_->run([] { return UPDTMessageSet("extramsg", "Reboot now.") == 0 ? 0 : 1; });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev_->read("/tmp/update.message"), "extramsg=\"Reboot now.\"r earlier message\"");
}

TEST_F(ProgressFiles, UpdateLogAppendsTimestampedLines)
{
    dev_->dir("/var/log");
    sandbox::Result r = dev_->run([] {
        setenv("TZ", "UTC0", 1);
        UPDTUpdateLogWrite("first");
        UPDTUpdateLogWrite(nullptr);
        UPDTUpdateLogWrite("");
        return 0;
    });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    const std::string log = dev_->read("/var/log/vexaupdate.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tfirst\n)"
                                                 R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t\n)")))
        << log;
}

} // namespace
