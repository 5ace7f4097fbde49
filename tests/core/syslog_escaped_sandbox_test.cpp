// Messages to the system log with the control bytes of what they print written out, read back from
// the sandbox's /dev/log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <cerrno>
#include <string>

#include "core.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;

TEST(SyslogEscaped, ControlBytesAreWrittenOutAndOrdinaryTextStaysAsItIs)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d refuse %s", "x.cpp", 7, "/tmp/u\n\x1b[2Jforged");
        VLIBCSyslogEscaped(LOG_ERR, "tab\t%s cr\r del\x7f", "a\tb");
        // A line end that closes the message is the message's own.
        VLIBCSyslogEscaped(LOG_ERR, "[%s]  0x%08X\n", "zImage", 0x10000u);
        VLIBCSyslogEscaped(LOG_ERR, "ordinary [%s] name, 100%% kept", "upd@te ü");
        errno = ENOENT;
        VLIBCSyslogEscaped(LOG_ERR, "errno kept: %m");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(),
                ElementsAre("x.cpp:7 refuse /tmp/u\\n\\x1b[2Jforged", "tab\\ta\\tb cr\\r del\\x7f",
                            "[zImage]  0x00010000", "ordinary [upd@te ü] name, 100% kept",
                            "errno kept: No such file or directory"));
}

} // namespace
