// The serial number the system presents: the cluster's on a running high-availability cluster,
// none on a dual-head model otherwise, else the device's from the kernel files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "sandbox.h"

namespace {

// One sandbox set-up, with the expected output of both serial getters.
struct SystemSerialCase {
    const char *name;
    bool haRunning;
    bool dualHead;
    const char *haConf; // the cluster configuration
    int32_t cbSize;     // of the caller's buffer
    const char *plain;  // "SystemSerialNumberGet result|text"
    const char *custom; // "SystemCustomSerialGet result|text"
};

TEST(SystemSerialSandbox, ClusterDualHeadOrDevice)
{
    SANDBOX_REQUIRE();
    // "<untouched>" means the first byte is still 'x'; "<cleared>" means every byte within cbSize
    // is zero. Trace for "just fits": "HASN01" plus its terminator is 7 bytes and fits in 7, while
    // "HACUST01" needs 9, so that buffer is cleared and -1 is returned.
    const SystemSerialCase cases[] = {
        {"cluster on a dual-head model", true, true, "ha_sn=\"HASN01\"\nha_sn_custom=\"HACUST01\"\n", 36,
         "0|HASN01", "0|HACUST01"},
        {"cluster without its own serials", true, false, "", 36, "0|KSN01", "0|KCUST01"},
        {"dual-head model without a cluster", false, true, "ha_sn=\"HASN01\"\n", 36, "-1|<untouched>",
         "-1|<untouched>"},
        {"single device", false, false, "ha_sn=\"HASN01\"\n", 36, "0|KSN01", "0|KCUST01"},
        // A serial that does not fit is never handed out cut, whichever source answers.
        {"cluster serials longer than the buffer", true, false,
         "ha_sn=\"HASN01\"\nha_sn_custom=\"HACUST01\"\n", 6, "-1|<cleared>", "-1|<cleared>"},
        {"cluster serial that just fits", true, false, "ha_sn=\"HASN01\"\nha_sn_custom=\"HACUST01\"\n", 7,
         "0|HASN01", "-1|<cleared>"},
        {"cluster falling back to kernel serials longer than the buffer", true, false, "", 5, "-1|<cleared>",
         "-1|<cleared>"},
        {"device serials longer than the buffer", false, false, "", 5, "-1|<cleared>", "-1|<cleared>"},
    };
    for (const SystemSerialCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // Marker files select a running cluster and a dual-head model, and the kernel serials are
        // files on a volume under /proc/sys/kernel.
        dev.dir("/run/vexasdk/lock")
            .file("/usr/vexa/etc/packages/Twinhold/ha.conf", c.haConf)
            .file(c.haRunning ? "/tmp/.ha.running" : "/tmp/.ha.not.running", "")
            .file(c.dualHead ? "/tmp/.dualhead" : "/tmp/.not.dualhead", "")
            .volume("/proc/sys/kernel", 1 << 20)
            .file("/proc/sys/kernel/vexa_serial", "KSN01\n")
            .file("/proc/sys/kernel/vexa_custom_serial", "KCUST01\n");
        const int32_t cbSize = c.cbSize;
        // cbSize is captured by value because the lambda runs in the sandbox.
        sandbox::Result r = dev.run([cbSize] {
            for (auto get : {SystemSerialNumberGet, SystemCustomSerialGet}) {
                char buf[36];
                // Filling with 'x' separates a buffer left alone from one that was cleared or
                // written.
                std::memset(buf, 'x', sizeof(buf));
                int rc = get(buf, cbSize);
                bool cleared = true;
                for (int32_t i = 0; i < cbSize; ++i)
                    cleared = cleared && buf[i] == '\0';
                // The untouched check comes first, then the cleared check, else the text. strnlen
                // caps the read at 36 bytes in case there is no terminator, and the temporary
                // string lives until printf returns.
                std::printf("%d|%s\n", rc,
                            buf[0] == 'x' ? "<untouched>"
                            : cleared     ? "<cleared>"
                                          : std::string(buf, strnlen(buf, sizeof(buf))).c_str());
            }
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // The plain serial's line comes first, then the custom serial's.
        EXPECT_EQ(r.out, std::string(c.plain) + "\n" + c.custom + "\n");
    }
}

} // namespace
