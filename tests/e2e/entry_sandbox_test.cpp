// The command's entry on the real binary, inside a device root: usage, option errors, mode choice
// on a running system and during a network installation, settings, the update log.
#include <sys/syslog.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";
constexpr char kNcqScript[] = "/usr/vexa/etc/rc.d/J30DisableNCQ.sh";
constexpr char kNcqMarker[] = "/tmp/ncq.ran";

// The update run is seen by its failure line (no patch is installed here), the recovery-patch and
// on-disk checks by their failures in their own source files (no recovery patch and no disk here),
// the compatibility report by its complaint about the texts file, which these devices do not have;
// the path it names shows the program path and the language it was handed. The hook tables, on
// these devices without "/etc.defaults/VERSION", say that they read no build number; the
// pre-update table then also runs its row for older builds, the post-update table has none. The
// tests read the hand-over only through this helper and the settings checks below, which follow
// each mode's own first observable once it lands.
std::string HandedOverTo(const sandbox::Result &r)
{
    static const std::vector<std::pair<std::string, std::string>> kModes = {
        {"Failed to accomplish the update!", "update"},
        {"updt_check_recover_patch.cpp:", "recover"},
        {"updt_check_disk_version.cpp:", "disk"},
        {"Failed to get strings! ", "report"},
        {"Failed to get buildnum from /etc.defaults/VERSION", "hooks"},
        {"execute hook action for version: 23722", "pre"},
    };
    std::string mode;
    for (const std::string &m : r.log_messages()) {
        for (const auto &[text, name] : kModes) {
            if (m.find(text) != std::string::npos) {
                mode += mode.empty() ? name : "+" + name;
            }
        }
    }
    if (mode == "hooks") {
        return "post";
    }
    if (mode == "hooks+pre") {
        return "pre";
    }
    return mode.empty() ? "none" : mode;
}

// The message of the entry's own source, without its "file:line " prefix.
std::vector<std::string> EntryMessages(const sandbox::Result &r)
{
    static const std::regex kPrefix(R"(^mendrun\.cpp:\d+ )");
    std::vector<std::string> out;
    for (const sandbox::LogLine &l : r.log) {
        std::smatch m;
        if (std::regex_search(l.message, m, kPrefix)) {
            out.push_back(m.suffix());
        }
    }
    return out;
}

class Entry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
        dev_->dir("/var/log")
            .dir("/etc.defaults")
            .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x86\"\n");
    }
    void RunningSystem() { dev_->dir("/initrd"); }
    void EmmcModel() { dev_->file("/etc.defaults/vexainfo.conf", "support_emmc_boot=\"yes\"\n"); }
    void NcqScript(int status)
    {
        dev_->file(kNcqScript,
                   "echo \"$0|$(pwd)|${SECRET-unset}\" > " + std::string(kNcqMarker) + "\nexit " +
                       std::to_string(status) + "\n",
                   0644);
    }
    sandbox::Result Run(std::vector<std::string> args, sandbox::RunOptions options = {})
    {
        args.insert(args.begin(), "/usr/bin/mendrun");
        return dev_->exec_host(MENDRUN_BINARY, args, options);
    }
    // Started by a bare command name, the update run enters "<volume>/upd@te": the run was handed
    // `volume` when that directory, made for this run only, lets it past the change of directory.
    bool UpdateRunUsedVolume(std::vector<std::string> args, const std::string &volume)
    {
        const std::string dir = volume + "/upd@te";
        dev_->dir(dir);
        args.insert(args.begin(), "mendrun");
        sandbox::Result r = dev_->exec_host(MENDRUN_BINARY, args);
        dev_->remove(dir);
        const std::vector<std::string> log = r.log_messages();
        return ::testing::Matches(Contains(HasSubstr("Failed to accomplish the update!")))(log) &&
               !::testing::Matches(Contains(HasSubstr("fail to chdir")))(log);
    }
    std::string Progress() { return dev_->exists(kProgress) ? dev_->read(kProgress) : "<none>"; }

    std::unique_ptr<sandbox::Device> dev_;
};

constexpr char kUsage[] = "mendrun [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
                          " -g: for group update\n"
                          " -v: specify an avaible volume for upgrade task.\n"
                          " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to "
                          "VexaUpgrade.tar.gz\n"
                          " -d: specify an mendr@n path and check version of system on disk.\n"
                          " -a: check the recover patch is available or not.\n"
                          " -k: execute pre/post hook\n";

TEST_F(Entry, UsageTextExitsZeroAndStopsParsing)
{
    RunningSystem();
    for (const auto &args : {std::vector<std::string>{"-h"}, {"-h", "-z"}, {"-g", "-h", "-k", "PRE"}}) {
        SCOPED_TRACE(args.back());
        sandbox::Result r = Run(args);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(Progress(), "<none>");
        EXPECT_EQ(HandedOverTo(r), "none");
    }
}

TEST_F(Entry, StartIsLoggedAtErrorPriority)
{
    RunningSystem();
    sandbox::Result r = Run({"-h"});
    ASSERT_FALSE(r.log.empty());
    EXPECT_THAT(r.log.front().message, ContainsRegex(R"(^mendrun\.cpp:[0-9]+ Start of the mendrun\.\.\.$)"));
    EXPECT_EQ(r.log.front().severity, LOG_ERR);
}

// Every refused option ends the run with -1 (255), the progress line 'A' -21
// and no mode run; the parser reports unknown letters and missing arguments
// alike as '?'.
TEST_F(Entry, OptionErrorsWriteProgressAndExit255)
{
    RunningSystem();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-z"}, "mendrun: invalid option [?]"},
        {{"-f", "x"}, "mendrun: invalid option [f]"},
        {{"-b", "x"}, "mendrun: invalid option [b]"},
        {{"-v"}, "mendrun: invalid option [?]"},
        {{"-a"}, "mendrun: invalid option [?]"},
        {{"-d"}, "mendrun: invalid option [?]"},
        {{"-k"}, "mendrun: invalid option [?]"},
        {{"-k", "pre", "-z", "-h"}, "mendrun: invalid option [?]"},
        {{"-k", "PRE"}, "mendrun: invalid option for -k [pre/post]"},
        {{"-k", "Post"}, "mendrun: invalid option for -k [pre/post]"},
        {{"-k", "pre "}, "mendrun: invalid option for -k [pre/post]"},
        {{"-k", ""}, "mendrun: invalid option for -k [pre/post]"},
        {{"-p", "-k", "both"}, "mendrun: invalid option for -k [pre/post]"},
        // A path one character longer than its buffer keeps is refused, not cut.
        {{"-v", "/volume1/" + std::string(23, 'v')}, "mendrun: invalid option [v]"},
        {{"-r", "/volume1/" + std::string(23, 'r')}, "mendrun: invalid option [r]"},
        {{"-d", "/volume1/" + std::string(23, 'd')}, "mendrun: invalid option [d]"},
        {{"-a", "/" + std::string(31, 'a')}, "mendrun: invalid option [a]"},
        {{"-v", "/volume1/" + std::string(31, 'v'), "-h"}, "mendrun: invalid option [v]"},
        {{"-k", "pre", "-a", "/" + std::string(39, 'a')}, "mendrun: invalid option [a]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (dev_->exists(kProgress)) {
            dev_->remove(kProgress);
        }
        sandbox::Result r = Run(c.args);
        EXPECT_TRUE(r.exited_with(255)) << r.describe();
        EXPECT_EQ(Progress(), "A:-21:      ");
        EXPECT_THAT(EntryMessages(r), Contains(c.message));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(HandedOverTo(r), "none");
    }
}

TEST_F(Entry, OptionErrorExitStaysMinusOneWhenProgressCannotBeWritten)
{
    RunningSystem();
    dev_->dir(kProgress);
    sandbox::Result r = Run({"-z"});
    EXPECT_TRUE(r.exited_with(255)) << r.describe();
}

TEST_F(Entry, ModePrecedenceOnRunningSystem)
{
    RunningSystem();
    NcqScript(0);
    struct Case {
        std::vector<std::string> args;
        std::string mode;
    };
    const Case cases[] = {
        {{"-a", "/root1", "-p", "-k", "pre", "-k", "post"}, "recover"},
        {{"-k", "pre", "-p", "-k", "post"}, "report"},
        {{"-k", "post", "-k", "pre"}, "pre"},
        {{"-k", "post"}, "post"},
        {{"-g", "-x", "-s", "-i"}, "update"},
        {{}, "update"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        sandbox::Result r = Run(c.args);
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(HandedOverTo(r), c.mode);
        if (c.mode != "update") { // the single-question modes write no progress line
            EXPECT_EQ(Progress(), "<none>");
        }
    }
    EXPECT_FALSE(dev_->exists(kNcqMarker)) << "the NCQ script runs only during a network installation";
}

TEST_F(Entry, OnDiskCheckIsRefusedOnRunningSystem)
{
    RunningSystem();
    for (const auto &args :
         {std::vector<std::string>{"-d", "/volume1/upd"}, {"-a", "/root1", "-d", "/volume1/upd", "-p"}}) {
        sandbox::Result r = Run(args);
        EXPECT_TRUE(r.exited_with(255)) << r.describe();
        EXPECT_THAT(EntryMessages(r), Contains("Bad parameters: is network install: 0"));
        EXPECT_EQ(HandedOverTo(r), "none");
        EXPECT_EQ(Progress(), "<none>");
    }
}

TEST_F(Entry, ModePrecedenceDuringNetworkInstallation)
{
    struct Case {
        std::vector<std::string> args;
        std::string mode;
    };
    const Case cases[] = {
        {{"-a", "/root1", "-d", "/tmp/upd", "-p"}, "disk"},
        {{"-p", "-a", "/root1", "-k", "pre"}, "recover"},
        {{"-p", "-k", "pre"}, "update"},
        {{"-k", "post"}, "update"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        sandbox::Result r = Run(c.args);
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(HandedOverTo(r), c.mode);
        EXPECT_THAT(EntryMessages(r), Not(Contains(HasSubstr("Bad parameters"))));
    }
}

TEST_F(Entry, NcqScriptRunsDuringNetworkInstallationOnly)
{
    struct Case {
        bool running_system;
        bool script;
        int status;
        bool ran;
        bool done_logged;
    };
    const Case cases[] = {
        {false, true, 0, true, true},
        {false, true, 3, true, false},
        {false, false, 0, false, false},
        {true, true, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "running " << c.running_system << " script " << c.script << " status " << c.status);
        dev_ = std::make_unique<sandbox::Device>();
        dev_->dir("/var/log");
        if (c.running_system) {
            RunningSystem();
        }
        if (c.script) {
            NcqScript(c.status);
        }
        sandbox::RunOptions options;
        options.env = sandbox::default_env();
        options.env->push_back("SECRET=1");
        sandbox::Result r = Run({"-a", "/root1"}, options);
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(dev_->exists(kNcqMarker), c.ran);
        if (c.ran) {
            // Run by /bin/sh from an argument vector, in "/", with nothing but PATH
            // inherited.
            EXPECT_EQ(dev_->read(kNcqMarker), std::string(kNcqScript) + "|/|unset\n");
        }
        EXPECT_EQ(::testing::Matches(Contains("Disable NCQ done"))(EntryMessages(r)), c.done_logged);
        EXPECT_EQ(HandedOverTo(r), "recover") << "a failed NCQ script does not stop the run";
    }
}

// A path that fills its buffer (31 characters) is kept whole; a language is cut to its 7.
TEST_F(Entry, PathsThatFitAreKeptWholeLanguageIsCut)
{
    RunningSystem();
    const std::string vol31 = "/volume1/" + std::string(22, 'v');
    ASSERT_EQ(vol31.size(), 31u);
    EXPECT_TRUE(UpdateRunUsedVolume({"-v", vol31}, vol31));
    EXPECT_TRUE(UpdateRunUsedVolume({"-r", vol31}, vol31));

    const std::string root31 = "/" + std::string(30, 'r');
    sandbox::Result r = Run({"-a", root31});
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("fail to verify recover patch at " + root31 + "/.vexa/patch")));

    // -d passes the parser and meets the running system's refusal, not an option error.
    if (dev_->exists(kProgress)) {
        dev_->remove(kProgress);
    }
    r = Run({"-d", vol31});
    EXPECT_TRUE(r.exited_with(255)) << r.describe();
    EXPECT_THAT(EntryMessages(r), Contains("Bad parameters: is network install: 0"));
    EXPECT_EQ(Progress(), "<none>");

    // The report reads its texts from "<program's directory>/texts/<language>/strings".
    r = Run({"-l", "abcdefghijkl", "-p"});
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to get strings! /usr/bin/texts/abcdefg/strings[")));
    r = Run({"-l", "cht", "-l", "", "-p"});
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to get strings! /usr/bin/texts/cht/strings[")));
    r = Run({"-p"});
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Failed to get strings! /usr/bin/texts/enu/strings[")));
}

// The program path of -p is the whole command path when it fits its 1023 characters; a longer one
// is refused like any over-long path, never cut to a parent's name.
TEST_F(Entry, ProgramPathIsKeptWholeOrRefused)
{
    RunningSystem();
    // "/<250 p>/<250 p>/<250 p>/<n q>/mendrun": each name within the 255 a file system allows.
    const std::string parents =
        "/" + std::string(250, 'p') + "/" + std::string(250, 'p') + "/" + std::string(250, 'p') + "/";
    const std::string tail = "/mendrun";
    const std::string dir1023 = parents + std::string(1023 - tail.size() - parents.size(), 'q');
    const std::string dir1024 = parents + std::string(1024 - tail.size() - parents.size(), 'q');
    ASSERT_EQ((dir1023 + tail).size(), 1023u);

    sandbox::Result r = dev_->exec_host(MENDRUN_BINARY, {dir1023 + tail, "-p"});
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("Failed to get strings! " + dir1023 + "/texts/enu/strings[")));
    EXPECT_EQ(Progress(), "<none>");

    r = dev_->exec_host(MENDRUN_BINARY, {dir1024 + tail, "-p"});
    EXPECT_TRUE(r.exited_with(255)) << r.describe();
    EXPECT_EQ(Progress(), "A:-21:      ");
    EXPECT_THAT(EntryMessages(r), Contains("mendrun: invalid option [p]"));
    EXPECT_EQ(HandedOverTo(r), "none");
}

TEST_F(Entry, LaterOptionsOverrideEarlierOnes)
{
    RunningSystem();
    struct Case {
        bool emmc;
        std::vector<std::string> args;
        std::string volume;
    };
    const Case cases[] = {
        {false, {}, "/volume1"},
        {false, {"-g"}, "/volume1"},
        {true, {"-g"}, "/tmp"},
        {true, {"-g", "-v", "/volume2"}, "/volume2"},
        {true, {"-v", "/volume2", "-g"}, "/tmp"},
        {false, {"-v", "/volume2", "-r", "/volume3"}, "/volume3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (c.emmc) {
            EmmcModel();
        } else {
            dev_->file("/etc.defaults/vexainfo.conf", "support_emmc_boot=\"no\"\n");
        }
        EXPECT_TRUE(UpdateRunUsedVolume(c.args, c.volume));
    }
}

// Every start appends one line, "%Y/%m/%d %H:%M:%S" in local time, a tab and
// the text.
TEST_F(Entry, UpdateLogGetsTimestampedStartLine)
{
    RunningSystem();
    dev_->file(kUpdateLog, "2020/01/01 00:00:00\tolder line\n");
    sandbox::RunOptions options;
    options.env = sandbox::default_env();
    options.env->push_back("TZ=XYZ-5");
    const time_t before = time(nullptr);
    sandbox::Result r = Run({"-h"}, options);
    const time_t after = time(nullptr);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();

    const std::string log = dev_->read(kUpdateLog);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        log, m,
        std::regex(R"(2020/01/01 00:00:00\tolder line\n)"
                   R"((\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\tStart of the update\.\.\.\n)")))
        << log;
    struct tm tmLine = {};
    tmLine.tm_year = std::stoi(m[1]) - 1900;
    tmLine.tm_mon = std::stoi(m[2]) - 1;
    tmLine.tm_mday = std::stoi(m[3]);
    tmLine.tm_hour = std::stoi(m[4]);
    tmLine.tm_min = std::stoi(m[5]);
    tmLine.tm_sec = std::stoi(m[6]);
    // The zone is five hours east of UTC: the line's clock reads five hours
    // ahead.
    const time_t written = timegm(&tmLine) - 5 * 3600;
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

} // namespace
