// HA resource lock retries: one try plus `retries` more, one second apart, or without end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../ha_test_util.h"
#include "ha.h"
#include "pauses.h"
#include "sandbox.h"

namespace {

using ::testing::IsEmpty;

constexpr char kCrmLock[] = "/tmp/ha/.ha.crm_operation.lock";

TEST(HaResourceLockWait, RetriesOnALockHeldElsewhere)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int retries;
        int releaseAtPause;   // the holder lets go at this pause (0: never)
        const char *expected; // result, handle NULL, pauses
    };
    const Case cases[] = {
        {"retries 0: a single try, no pause", 0, 0, "-1 1 0x"},
        {"retries 2: three tries, two pauses", 2, 0, "-1 1 2x 1 1"},
        {"released between tries: taken at the next", 10, 3, "0 0 3x 1 1 1"},
        {"negative retries: until obtained", -1, 25, "0 0 25x"},
    };
    sandbox::Device dev;
    dev.file(kCrmLock, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int retries = c.retries;
        const int releaseAt = c.releaseAtPause;
        sandbox::Result r = dev.run([retries, releaseAt] {
            // The holder: another open file description of the lock file, here in the same process.
            const int holder = open(kCrmLock, O_RDONLY);
            if (holder < 0 || flock(holder, LOCK_EX | LOCK_NB) != 0) {
                return 2;
            }
            hawait::ResetPauses([holder, releaseAt](int n) {
                if (n == releaseAt) {
                    flock(holder, LOCK_UN);
                }
            });
            FILE *fp = nullptr;
            const int rc = HAResourceLock(&fp, HA_RESOURCE_LOCK_CRM_OPERATION, retries);
            std::string pauses = hawait::PausesText();
            if (retries < 0) {
                pauses = std::to_string(hawait::Pauses().size()) + "x";
            }
            std::printf("%d %d %s", rc, fp == nullptr, pauses.c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
    }
}

} // namespace
