/*
 * Checks parse_syslog_line on datagrams in the shape glibc's syslog() sends and on text that is
 * not syslog. Each table row gives a datagram and the priority, facility, severity, tag, pid and
 * message it must yield, with -1 for no pid, and SCOPED_TRACE names the datagram of a failing row.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include "sandbox.h"

namespace {

struct Case {
    const char* datagram;
    int priority, facility, severity;
    const char* tag;
    int pid;
    const char* message;
};

TEST(SyslogLine, ParsesWhatGlibcSends)
{
    const Case cases[] = {
        {"<11>Dec 12 14:16:15 mendrun[42]: fail to open /x", 11, LOG_USER, LOG_ERR, "mendrun", 42, "fail to open /x"},
        {"<30>Jan  1 00:00:00 tool: a: b", 30, LOG_DAEMON, LOG_INFO, "tool", -1, "a: b"},
        {"<14>Dec 12 14:16:15 mendrun: line\n", 14, LOG_USER, LOG_INFO, "mendrun", -1, "line"},
        {"<131>Dec 12 14:16:15 x[7]: local0", 131, LOG_LOCAL0, LOG_ERR, "x", 7, "local0"},
        {"<13>Dec 12 14:16:15 tag[x]: not a pid", 13, LOG_USER, LOG_NOTICE, "tag[x]", -1, "not a pid"},
        {"<13>Dec 12 14:16:15 : empty tag", 13, LOG_USER, LOG_NOTICE, "", -1, "empty tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        sandbox::LogLine l = sandbox::parse_syslog_line(c.datagram);
        EXPECT_EQ(l.priority, c.priority);
        EXPECT_EQ(l.facility, c.facility);
        EXPECT_EQ(l.severity, c.severity);
        EXPECT_EQ(l.tag, c.tag);
        EXPECT_EQ(l.pid, c.pid);
        EXPECT_EQ(l.message, c.message);
    }
}

TEST(SyslogLine, KeepsTextThatIsNotSyslogAsTheMessage)
{
    // Each is refused at "<PRI>": no '<', a non-digit, no digits, or too many digits.
    for (const char* text : {"plain text", "<x>Dec", "<>", "<12345>too long"}) {
        sandbox::LogLine l = sandbox::parse_syslog_line(text);
        EXPECT_EQ(l.priority, -1) << text;
        EXPECT_EQ(l.message, text);
    }
    // The length counts the literal's terminator too, so two trailing NULs must be stripped from
    // raw.
    std::string with_nul("<11>Dec 12 14:16:15 a: m\0", 26);
    EXPECT_EQ(sandbox::parse_syslog_line(with_nul).raw, "<11>Dec 12 14:16:15 a: m");
}

}  // namespace
