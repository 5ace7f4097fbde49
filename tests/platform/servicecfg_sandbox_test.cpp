/*
 * Tests the layered service configuration, where each service's JSON is read from a base, an
 * override and a run-time directory and merged into one view. Each test builds a sandboxed device
 * holding only the files it needs, runs library calls inside it, and prints their results to
 * stdout. It then checks the printed lines, the files and modes left on the device, and the log.
 * Paths come from the small path helpers, and Plain puts JSON into one layout so file contents can
 * be compared as text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"

namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The three layers, merged in this order: base, then override, then run-time. A later layer wins
// for each top-level member.
constexpr const char *kBase = "/usr/vexa/etc/vexaservice.d/";
constexpr const char *kOverride = "/usr/vexa/etc/vexaservice.override/";
constexpr const char *kRuntime = "/run/vexaservice/service/";

// Passes validation because it carries both required keys: auto_start, and init_job_map with a
// non-empty upstart array.
const char kValid[] = R"({"auto_start":"yes","init_job_map":{"upstart":["svc"]}})";

// Path of a service's file in a layer; for example Base("s") gives
// "/usr/vexa/etc/vexaservice.d/s.cfg".
std::string Base(const std::string &name)
{
    return kBase + name + ".cfg";
}
std::string Override(const std::string &name)
{
    return kOverride + name + ".cfg";
}
std::string Runtime(const std::string &name)
{
    return kRuntime + name + ".cfg";
}

// Splits the output with getline, so a final line feed adds no empty element: "NULL\nNULL\n" gives
// two lines.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The file's JSON in one line, for comparing contents without regard to layout.
std::string Plain(const std::string &text)
{
    // json_tokener_parse gives null on text that does not parse. The string from
    // json_object_to_json_string_ext belongs to the object, so it is copied into plain before the
    // put releases it.
    json_object *pObj = json_tokener_parse(text.c_str());
    std::string plain =
        pObj != nullptr ? json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PLAIN) : "<not json>";
    json_object_put(pObj);
    return plain;
}

// Inside a run: the merged view in one line, or "NULL".
void PrintRoot(const char *szService)
{
    // The caller owns the merged object. It is printed before json_object_put frees it and the
    // string it returned, and stdout is flushed so the line is written out at once.
    json_object *pObj = ServiceCfgRootObjectGet(szService);
    std::printf("%s\n",
                pObj != nullptr ? json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PLAIN) : "NULL");
    json_object_put(pObj);
    std::fflush(stdout);
}

// A layer replaces whole top-level members and does not merge inside them. The override's
// required_resource drops the base's share list, and the run-time "x" beats both lower layers.
// Keys keep the base's order, and a member only an upper layer has ("custom") comes last.
TEST(ServiceCfgSandbox, LayersMergeTopLevelMembersInOrder)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("s"),
             R"({"auto_start":"yes","x":"base","required_resource":{"volume":["v1"],"share":["s1"]},
                           "init_job_map":{"upstart":["u"]},"keep":1})");
    dev.file(Override("s"), R"({"required_resource":{"volume":["v2"]},"x":"override"})");
    dev.file(Runtime("s"), R"({"x":"runtime","custom":["c"]})");
    const sandbox::Result r = dev.run([] {
        PrintRoot("s");
        // One list is reused, and each Get appends to it. SHARE adds nothing (share was dropped),
        // VOLUME adds v2, CUSTOM adds c, and SYSV adds nothing because init_job_map has only
        // upstart. So all four return 0 and the list prints "v2 c".
        VLIBSzList *pList = VLIBCSzListAlloc(0);
        std::printf("%d", ServiceCfgConfigInfoGet("s", SERVICE_CFG_TYPE_SHARE, &pList));
        std::printf(" %d", ServiceCfgConfigInfoGet("s", SERVICE_CFG_TYPE_VOLUME, &pList));
        std::printf(" %d", ServiceCfgConfigInfoGet("s", SERVICE_CFG_TYPE_CUSTOM, &pList));
        std::printf(" %d", ServiceCfgConfigInfoGet("s", SERVICE_CFG_TYPE_SYSV, &pList));
        for (int32_t i = 0; i < pList->nItem; ++i) {
            std::printf(" %s", VLIBCSzListGet(pList, i));
        }
        {
            // 0x200 is not a service config type here, so the call fails with -1 and error 0x0D00.
            const int32_t ret = ServiceCfgConfigInfoGet("s", 0x200, &pList);
            std::printf("\n%d %04X\n", ret, VLIBCErrGet());
        }
        VLIBCSzListFree(pList);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out),
                ElementsAre(R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"keep":1,)"
                            R"("required_resource":{"volume":["v2"]},"x":"runtime","custom":["c"]})",
                            "0 0 0 0 v2 c", "-1 0D00"));
}

// The override holds a JSON array, so it is deleted and logged as type [1]. The run-time file does
// not parse; it is kept but adds nothing. The merged view is therefore exactly the base.
TEST(ServiceCfgSandbox, InvalidUpperLayers)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("s"), kValid);
    dev.file(Override("s"), "[1,2]");
    dev.file(Runtime("s"), "{not json");
    const sandbox::Result r = dev.run([] {
        PrintRoot("s");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre(Plain(kValid)));
    EXPECT_FALSE(dev.exists(Override("s"))) << "JSON other than an object is removed";
    EXPECT_TRUE(dev.exists(Runtime("s"))) << "a file that does not parse reads as empty and stays";
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("Incorrect object format on service [s] type [1] config, remove file "
                                   "[/usr/vexa/etc/vexaservice.override/s.cfg]")));
}

// Each name yields no view: "none" has no base file, "bad" lacks auto_start and fails validation,
// and "../etc/passwd" is logged as failing to get a config. Each failure leaves its own log line.
TEST(ServiceCfgSandbox, MissingOrInvalidBaseHasNoView)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("bad"), R"({"init_job_map":{"upstart":["u"]}})");
    dev.dir(kBase);
    const sandbox::Result r = dev.run([] {
        PrintRoot("none");
        PrintRoot("bad");
        PrintRoot("../etc/passwd");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("NULL", "NULL", "NULL"));
    const auto msgs = r.log_messages();
    EXPECT_THAT(msgs, Contains(HasSubstr("service config for service [none] is not exist")));
    EXPECT_THAT(msgs, Contains(HasSubstr("required key [auto_start] not exist")));
    EXPECT_THAT(msgs, Contains(HasSubstr("[/usr/vexa/etc/vexaservice.d/bad.cfg] CheckFromat failed")));
    EXPECT_THAT(msgs,
                Contains(HasSubstr("Failed to validate service file [/usr/vexa/etc/vexaservice.d/bad.cfg]")));
    EXPECT_THAT(msgs, Contains(HasSubstr("Fail to get config for service [../etc/passwd]")));
}

struct MessageCase {
    const char *json;
    const char *message;
};

// A fresh device for each case. ServiceCfgValidate returns -1 with 0x4000, and the first log entry
// is a LOG_ERR from servicecfg_validate.cpp naming the broken rule. For example, an empty upstart
// array gives "[upstart] json array is empty", and text that is not JSON names the file.
TEST(ServiceCfgSandbox, ValidationMessages)
{
    SANDBOX_REQUIRE();
    const MessageCase cases[] = {
        {R"({"auto_start":"yes"})", "required key [init_job_map] not exist"},
        {R"({"auto_start":"yes","init_job_map":{}})", "required key [upstart] not exist"},
        {R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", "[upstart] json array is empty"},
        {R"({"auto_start":"yes","init_job_map":"x"})", "[init_job_map] json type is not correct"},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"required_resource":[]})",
         "[required_resource] is not a json type object"},
        {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"conflict_vexaservice":[]})",
         "[conflict_vexaservice] json array is empty"},
        {"auto_start=yes", "[/usr/vexa/etc/vexaservice.d/s.cfg] is not a json format file."},
    };
    for (const MessageCase &c : cases) {
        sandbox::Device dev;
        dev.file(Base("s"), c.json);
        const sandbox::Result r = dev.run([] {
            {
                const int32_t ret = ServiceCfgValidate("/usr/vexa/etc/vexaservice.d/s.cfg");
                std::printf("%d %04X\n", ret, VLIBCErrGet());
            }
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "-1 4000\n") << c.json;
        ASSERT_FALSE(r.log.empty()) << c.json;
        EXPECT_EQ(r.log.front().severity, LOG_ERR);
        EXPECT_THAT(r.log.front().message, ::testing::StartsWith("servicecfg_validate.cpp:"));
        EXPECT_THAT(r.log.front().message, HasSubstr(c.message)) << c.json;
    }
}

// VOLUME and UPSTART writes go to the override layer. That file is created with mode 0644, inside
// a directory the call creates with 0755, since only /usr/vexa/etc exists beforehand. CUSTOM edits
// go to the run-time layer: an emptied list and a null list both return 0, and "custom" ends up
// gone while "pause" stays. The base is never written.
TEST(ServiceCfgSandbox, ListEditsGoToTheirLayer)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("s"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"custom":["base"]})");
    dev.file(Runtime("s"), R"({"pause":"yes","custom":["old"]})");
    dev.dir("/usr/vexa/etc");
    const sandbox::Result r = dev.run([] {
        VLIBSzList *pList = VLIBCSzListAlloc(0);
        VLIBCSzListAppend(&pList, "v1");
        VLIBCSzListAppend(&pList, "v2");
        std::printf("%d\n", ServiceCfgConfigInfoSet("s", SERVICE_CFG_TYPE_VOLUME, pList));
        std::printf("%d\n", ServiceCfgConfigInfoSet("s", SERVICE_CFG_TYPE_UPSTART, pList));
        VLIBCSzListReset(pList);
        std::printf("%d\n", ServiceCfgConfigInfoSet("s", SERVICE_CFG_TYPE_CUSTOM, pList));
        std::printf("%d\n", ServiceCfgConfigInfoSet("s", SERVICE_CFG_TYPE_CUSTOM, nullptr));
        {
            // 0x3 is rejected as a type to set, giving -1 and 0x0D00.
            const int32_t ret = ServiceCfgConfigInfoSet("s", 0x3, pList);
            std::printf("%d %04X\n", ret, VLIBCErrGet());
        }
        VLIBCSzListFree(pList);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("0", "0", "0", "0", "-1 0D00"));
    EXPECT_EQ(Plain(dev.read(Override("s"))),
              R"({"required_resource":{"volume":["v1","v2"]},"init_job_map":{"upstart":["v1","v2"]}})");
    EXPECT_EQ(dev.mode(Override("s")) & 07777, 0644u);
    EXPECT_EQ(dev.mode(kOverride) & 07777, 0755u);
    EXPECT_EQ(Plain(dev.read(Runtime("s"))), R"({"pause":"yes"})");
    EXPECT_EQ(Plain(dev.read(Base("s"))),
              R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"custom":["base"]})");
}

// The override's required_resource is a string, so the edit replaces it with an object holding the
// share list. The sibling "other" is kept, and the rebuilt key moves to the end.
TEST(ServiceCfgSandbox, ListEditReplacesAParentOfTheWrongType)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("s"), kValid);
    dev.file(Override("s"), R"({"required_resource":"x","other":true})");
    const sandbox::Result r = dev.run([] {
        VLIBSzList *pList = VLIBCSzListAlloc(0);
        VLIBCSzListAppend(&pList, "sh");
        const int32_t ret = ServiceCfgConfigInfoSet("s", SERVICE_CFG_TYPE_SHARE, pList);
        VLIBCSzListFree(pList);
        return ret == 0 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Plain(dev.read(Override("s"))), R"({"other":true,"required_resource":{"share":["sh"]}})");
}

// Expected results: ret and state from ServiceCfgServiceRunkeyGet, and enabled from
// ServiceIsEnabled.
struct RunCase {
    const char *autoStart; // NULL: absent from the run-time layer
    const char *pause;     // NULL: absent
    int32_t ret;
    int32_t state;
    int32_t enabled;
};

// auto_start is compared without regard to case: "yes" gives state 1 and "No" gives state 2. A
// pause of "yes" in any case raises a yes service to 3, but leaves a no service at 2. Both "pause"
// and "pauses" as auto_start give 3. "maybe" fails with -1 and 0x4000, and "yes-please" as pause
// is not yes. Enabled is 1 only for states 1 and 3.
TEST(ServiceCfgSandbox, RunStates)
{
    SANDBOX_REQUIRE();
    const RunCase cases[] = {
        {"yes", nullptr, 0, 1, 1},    {"YES", "yEs", 0, 3, 1},        {"yes", "no", 0, 1, 1},
        {"No", "yes", 0, 2, 0},       {"pause", nullptr, 0, 3, 1},    {"pauses", nullptr, 0, 3, 1},
        {"maybe", nullptr, -1, 0, 0}, {"yes", "yes-please", 0, 1, 1},
    };
    for (const RunCase &c : cases) {
        sandbox::Device dev;
        dev.file(Base("s"), kValid);
        // For example, {"YES","yEs"} builds {"auto_start":"YES","pause":"yEs"} as the run-time
        // layer.
        std::string runtime = std::string(R"({"auto_start":")") + c.autoStart + "\"";
        if (c.pause != nullptr) {
            runtime += std::string(R"(,"pause":")") + c.pause + "\"";
        }
        dev.file(Runtime("s"), runtime + "}");
        const sandbox::Result r = dev.run([] {
            int32_t state = 0;
            const int32_t ret = ServiceCfgServiceRunkeyGet("s", &state);
            // The error code is read only on failure, so a stale code cannot show on success.
            const uint32_t err = ret != 0 ? VLIBCErrGet() : 0;
            std::printf("%d %d %d %04X\n", ret, state, ServiceIsEnabled("s"), err);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        char expected[64];
        std::snprintf(expected, sizeof expected, "%d %d %d %04X\n", c.ret, c.state, c.enabled,
                      c.ret != 0 ? 0x4000 : 0);
        EXPECT_EQ(r.out, expected) << runtime;
    }
}

// is_package must be exactly "yes": "YES" and a missing service both give 0. StringValueGet
// returns 0 and leaves the buffer as it was for an absent key. It cuts a long value to fit the
// 8-byte buffer, so "A long display name" becomes "A long ". A number value gives -1 with 0x4000.
// A null service name logs an invalid-argument message.
TEST(ServiceCfgSandbox, StringValuesAndPackages)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("pkg"), R"({"auto_start":"no","init_job_map":{"upstart":["u"]},"is_package":"yes","n":1,
                             "display_name":"A long display name"})");
    dev.file(Base("caps"), R"({"auto_start":"no","init_job_map":{"upstart":["u"]},"is_package":"YES"})");
    dev.file(Base("plain"), kValid);
    const sandbox::Result r = dev.run([] {
        char szBuf[8] = "keep";
        std::printf("%d %d %d %d\n", ServiceIsPackage("pkg"), ServiceIsPackage("caps"),
                    ServiceIsPackage("plain"), ServiceIsPackage("nothing"));
        {
            const int32_t ret = ServiceCfgStringValueGet("pkg", "absent", szBuf, sizeof szBuf);
            std::printf("%d %s\n", ret, szBuf);
        }
        {
            const int32_t ret = ServiceCfgStringValueGet("pkg", "display_name", szBuf, sizeof szBuf);
            std::printf("%d %s\n", ret, szBuf);
        }
        {
            const int32_t ret = ServiceCfgStringValueGet("pkg", "n", szBuf, sizeof szBuf);
            std::printf("%d %04X\n", ret, VLIBCErrGet());
        }
        std::printf("%d %d\n", ServiceIsEnabled("pkg"), ServiceIsEnabled(nullptr));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("1 0 0 0", "0 keep", "1 A long ", "-1 4000", "0 0"));
    EXPECT_THAT(r.log_messages(),
                Contains(::testing::EndsWith("Invaild Argument (((void *)0) != szService)=[0]")));
}

// Only regular *.cfg files that pass validation are listed, both as paths and as names. "b" fails
// and is moved into error/, the directory "dir.cfg" is skipped, and "d.conf" is ignored and left
// in place. Both lists are sorted before printing.
TEST(ServiceCfgSandbox, EnumerationListsValidServicesAndMovesInvalidOnes)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("a"), kValid);
    dev.file(Base("b"), R"({"auto_start":"yes"})");
    dev.file(Base("c"), kValid);
    dev.file(std::string(kBase) + "d.conf", kValid);
    dev.dir(std::string(kBase) + "dir.cfg");
    const sandbox::Result r = dev.run([] {
        VLIBSzList *pPaths = VLIBCSzListAlloc(0);
        VLIBSzList *pNames = VLIBCSzListAlloc(0);
        std::printf("%d %d\n", ServiceCfgEnum(&pPaths), ServiceEnum(&pNames));
        VLIBCSzListSortModeSet(pPaths, 1);
        VLIBCSzListSortModeSet(pNames, 1);
        for (VLIBSzList *pList : {pPaths, pNames}) {
            for (int32_t i = 0; i < pList->nItem; ++i) {
                std::printf("%s\n", VLIBCSzListGet(pList, i));
            }
        }
        VLIBCSzListFree(pPaths);
        VLIBCSzListFree(pNames);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Lines(r.out), ElementsAre("0 0", "/usr/vexa/etc/vexaservice.d/a.cfg",
                                          "/usr/vexa/etc/vexaservice.d/c.cfg", "a", "c"));
    EXPECT_FALSE(dev.exists(Base("b")));
    EXPECT_TRUE(dev.exists(std::string(kBase) + "error/b.cfg"));
    EXPECT_TRUE(dev.exists(std::string(kBase) + "d.conf"));
}

// mkdir of the error directory fails with errno 17 because it already exists. That failure is
// logged, yet the invalid "{}" config is still moved there and nothing is listed.
TEST(ServiceCfgSandbox, EnumerationWithAnExistingErrorDirectoryStillMoves)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file(Base("b"), "{}");
    dev.dir(std::string(kBase) + "error");
    const sandbox::Result r = dev.run([] {
        VLIBSzList *pPaths = VLIBCSzListAlloc(0);
        const int32_t ret = ServiceCfgEnum(&pPaths);
        std::printf("%d %d\n", ret, pPaths->nItem);
        VLIBCSzListFree(pPaths);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0\n");
    EXPECT_TRUE(dev.exists(std::string(kBase) + "error/b.cfg"));
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("Failed to mkdir [/usr/vexa/etc/vexaservice.d/error] errno=17/")));
}
} // namespace

namespace {
// With no base directory, both enumerations return -1 and add nothing to the list.
TEST(ServiceCfgSandbox, EnumerationWithoutTheBaseDirectoryFails)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    const sandbox::Result r = dev.run([] {
        VLIBSzList *pList = VLIBCSzListAlloc(0);
        const int32_t cfg = ServiceCfgEnum(&pList);
        const int32_t names = ServiceEnum(&pList);
        std::printf("%d %d %d\n", cfg, names, pList->nItem);
        VLIBCSzListFree(pList);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 0\n");
}
} // namespace
