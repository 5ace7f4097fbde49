// The reboot replacement cut in the middle of each of its copies, and its success and its restore
// as a power cut right after them would find them: at every moment "/sbin/reboot", "/sbin/poweroff"
// and "/sbin/halt" are whole programs that run, and what the answer reports is on disk. The
// programs here are shell scripts (of about the size of the real ones) that say which they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cut_stand_in.h"
#include "reboot.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;

// A program that appends its identity to "/var/ran" when it runs to its end: a program cut short
// says nothing (the cut lands in the comment before the line that speaks).
std::string Program(const std::string &identity, size_t size)
{
    std::string text = "#!/bin/sh\n# ";
    const std::string last = "\necho " + identity + " >>/var/ran\n";
    text += std::string(size - text.size() - last.size(), 'p');
    return text + last;
}

const std::string kSystemReboot = Program("system", 30000);
const std::string kMendrun = Program("mendrun", 60034);

// The system's reboot program at "/sbin/reboot", or elsewhere with "/sbin/reboot" a link to it (a
// multi-call program).
void DescribeSystemReboot(sandbox::Device &dev, bool running, bool linked = false)
{
    if (linked) {
        dev.file("/opt/system", kSystemReboot, 0755).symlink("/sbin/reboot", "/opt/system");
    } else {
        dev.file("/sbin/reboot", kSystemReboot, 0755);
    }
    dev.symlink("/sbin/poweroff", "/sbin/reboot")
        .symlink("/sbin/halt", "/sbin/reboot")
        .file("/upd/mendrun", kMendrun, 0755)
        .dir("/var");
    if (running) {
        dev.file("/initrd", "");
    }
}

// Runs fn in the patch directory with the controls of `controls`; prints its result and then the
// events noted.
sandbox::Result RunWith(sandbox::Device &dev, int (*fn)(), const cut::Controls &controls)
{
    sandbox::RunOptions options;
    options.cwd = "/upd";
    return dev.run(
        [fn, controls] {
            cut::controls() = controls;
            const int rc = fn();
            std::printf("rc=%d\n%s", rc, cut::EventLines().c_str());
            return 0;
        },
        options);
}

// Runs each program as the system would and says which one answered: "reboot=system" and so on,
// or how it failed.
std::string WhoRuns(sandbox::Device &dev)
{
    std::string who;
    for (const char *name : {"reboot", "poweroff", "halt"}) {
        dev.file("/var/ran", "");
        const std::string path = std::string("/sbin/") + name;
        const sandbox::Result r = dev.exec(path, {path});
        std::string ran = dev.read("/var/ran");
        if (!ran.empty() && ran.back() == '\n') {
            ran.pop_back();
        }
        who += std::string(who.empty() ? "" : " ") + name + "=" +
               (r.exited_with(0) && !ran.empty() ? ran : "failed(" + r.describe() + ")");
    }
    return who;
}

// Who answers once the replacement is in place: during a network installation poweroff and halt
// stay links to "/sbin/reboot".
std::string Replaced(bool running)
{
    return running ? "reboot=mendrun poweroff=system halt=system"
                   : "reboot=mendrun poweroff=mendrun halt=mendrun";
}

// What a power cut right after the answer could lose, judged from the events: a file renamed into
// place without a flush of its own bytes before (for a symbolic link, of "/sbin" after it was made),
// or names given in "/sbin" after its last flush. Empty when nothing.
std::string LostByAPowerCut(const std::vector<std::string> &events, bool filesRenamed)
{
    std::string lost;
    size_t lastFlushOfSbin = 0;
    size_t lastName = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string &e = events[i];
        if (e == "fsync /usr/sbin") {
            lastFlushOfSbin = i + 1;
        }
        if (e.starts_with("rename ") || e.starts_with("link ")) {
            lastName = i + 1;
        }
        if (filesRenamed && e.starts_with("rename /usr/sbin/")) {
            const std::string from = e.substr(7, e.find(' ', 7) - 7);
            bool flushed = false;
            bool link = false;
            for (size_t j = 0; j < i; ++j) {
                if (events[j] == "symlink " + from) {
                    link = true;
                    flushed = false;
                }
                flushed = flushed || events[j] == (link ? "fsync /usr/sbin" : "fsync " + from);
            }
            if (!flushed) {
                lost += "bytes of " + from + "; ";
            }
        }
    }
    if (lastName == 0 || lastFlushOfSbin < lastName) {
        lost += "names in /sbin";
    }
    return lost;
}

TEST(RebootReplaceCut, EveryProgramIsWholeAfterACutAtEachCopy)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        bool running;      // "/initrd" exists: poweroff and halt are replaced too
        const char *file;  // the copy cut: writes to its private name beside the program
        int write;         // the write of that copy that is cut (each is 16 KiB at most)
        bool restoreAfter; // the cut replacement is undone by a restore, not tried again
    };
    const Case cases[] = {
        {"poweroff's copy", true, "/usr/sbin/poweroff.", 2, false},
        {"halt's copy", true, "/usr/sbin/halt.", 1, false},
        {"reboot's copy", true, "/usr/sbin/reboot.", 3, false},
        {"reboot's copy, restored after", true, "/usr/sbin/reboot.", 2, true},
        {"installing, reboot's copy", false, "/usr/sbin/reboot.", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        DescribeSystemReboot(dev, c.running);
        cut::Controls controls;
        controls.killPath = c.file;
        controls.killAtWrite = c.write;
        const sandbox::Result r = RunWith(dev, UPDTRebootReplace, controls);
        ASSERT_EQ(r.term_signal, SIGKILL) << r.describe() << r.out;
        // The system's programs, whole, in every place.
        EXPECT_EQ(WhoRuns(dev), "reboot=system poweroff=system halt=system");

        if (c.restoreAfter) {
            EXPECT_EQ(RunWith(dev, UPDTRebootRestore, {}).out, "rc=0\n");
            EXPECT_FALSE(dev.exists("/sbin/reboot.bak"));
            EXPECT_EQ(WhoRuns(dev), "reboot=system poweroff=system halt=system");
            continue;
        }
        // The replacement can be tried again, and then holds.
        const sandbox::Result again = RunWith(dev, UPDTRebootReplace, {});
        EXPECT_EQ(again.out, "rc=0\n") << again.describe();
        EXPECT_EQ(dev.read("/sbin/reboot.bak"), kSystemReboot);
        EXPECT_EQ(WhoRuns(dev), Replaced(c.running));
        EXPECT_EQ(RunWith(dev, UPDTRebootRestore, {}).out, "rc=0\n");
        EXPECT_EQ(WhoRuns(dev), "reboot=system poweroff=system halt=system");
    }
}

// A success, and a restore, as a power cut right after the answer finds them: every program given
// its name has its bytes flushed first, and "/sbin" is flushed after the last name is given.
TEST(RebootReplaceCut, SuccessIsOnDiskBeforeTheAnswer)
{
    SANDBOX_REQUIRE();
    const struct {
        const char *name;
        bool running; // "/initrd" exists: poweroff and halt are replaced too
        bool linked;  // "/sbin/reboot" is a link to the system's program elsewhere
    } cases[] = {
        {"running system", true, false},
        {"installing", false, false},
        {"running system, reboot a link", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool running = c.running;
        sandbox::Device dev;
        DescribeSystemReboot(dev, running, c.linked);
        cut::Controls record;
        record.record = true;
        sandbox::Result r = RunWith(dev, UPDTRebootReplace, record);
        ASSERT_EQ(r.out.substr(0, r.out.find('\n')), "rc=0") << r.describe();
        std::vector<std::string> events = cut::EventsAfterFirstLine(r.out);
        EXPECT_EQ(LostByAPowerCut(events, true), "") << r.out;
        // One flushed copy per program replaced, each renamed into place.
        size_t renamed = 0;
        for (const std::string &e : events) {
            renamed += e.starts_with("rename /usr/sbin/") ? 1 : 0;
        }
        EXPECT_EQ(renamed, running ? 3u : 1u) << r.out;
        EXPECT_EQ(events.front(), "link /usr/sbin/reboot /usr/sbin/reboot.bak");
        EXPECT_EQ(WhoRuns(dev), Replaced(running));
        if (c.linked) {
            // Links as they were, made anew: each named in "/sbin" only once it is on disk.
            EXPECT_TRUE(S_ISLNK(dev.mode("/sbin/poweroff")) && S_ISLNK(dev.mode("/sbin/halt")));
            EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                    [](const std::string &e) { return e.starts_with("symlink /usr/sbin/"); }),
                      2);
        }

        r = RunWith(dev, UPDTRebootRestore, record);
        ASSERT_EQ(r.out.substr(0, r.out.find('\n')), "rc=0") << r.describe();
        EXPECT_EQ(LostByAPowerCut(cut::EventsAfterFirstLine(r.out), false), "") << r.out;
        EXPECT_EQ(WhoRuns(dev), "reboot=system poweroff=system halt=system");
    }
}

} // namespace
