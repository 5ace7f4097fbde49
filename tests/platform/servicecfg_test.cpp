/*
 * Tests the service configuration helpers: checking a service .cfg file against its key rules,
 * merging one JSON object's members into another, collecting distinct strings from a JSON array
 * into a string list, building each layer's file path, and writing a JSON object to disk. The
 * ServiceCfgFiles fixture makes a fresh temporary directory for each test and removes it
 * afterwards, and Write puts text into it. The validation cases run as a value-parameterized
 * suite, and each instance is named after its case. Error-code checks read the library's
 * last-error state, so some tests clear it with VLIBCErrSet before the call they examine.
 */
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"

namespace {
namespace fs = std::filesystem;

class ServiceCfgFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/servicecfg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all also deletes nested directories that a test creates, such as sub/dir.
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string dir_;
};

struct ValidateCase {
    const char *name;
    const char *json;
    // The value ServiceCfgValidate must return: 0 to accept the file, -1 to refuse it.
    int32_t result;
};

class Validate : public ServiceCfgFiles, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(Validate, AppliesTheKeyTable)
{
    const ValidateCase &c = GetParam();
    const std::string path = Write("s.cfg", c.json);
    // Clearing the error state first proves that a refusal sets the code and the file name itself,
    // and does not leave behind what an earlier call set.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(ServiceCfgValidate(path.c_str()), c.result);
    // Accepted files are not checked for error state.
    if (c.result != 0) {
        EXPECT_EQ(VLIBCErrGet(), 0x4000u);
        EXPECT_STREQ(VLIBCErrGetFile(), "servicecfg_validate.cpp");
    }
}

// The required keys are auto_start as a string and init_job_map.upstart as a non-empty array. An
// optional key that is present must also have the right shape: an empty optional array, a
// non-object required_resource, a null value, a non-object top level and text that is not JSON are
// all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validate,
    ::testing::Values(
        ValidateCase{"Minimal", R"({"auto_start":"yes","init_job_map":{"upstart":["a"]}})", 0},
        ValidateCase{
            "AllOptionalPresent",
            R"({"service_name":"s","auto_start":"no","required_resource":{"volume":["v"],"share":["s"],
                        "custom":["c"]},"init_job_map":{"upstart":["a"],"sysv":["b"]},
                        "required_vexaservice":["x"],"request_service":["r"],"display_name":"S"})",
            0},
        ValidateCase{"NoAutoStart", R"({"init_job_map":{"upstart":["a"]}})", -1},
        ValidateCase{"NoInitJobMap", R"({"auto_start":"yes"})", -1},
        ValidateCase{"NoUpstart", R"({"auto_start":"yes","init_job_map":{"sysv":["a"]}})", -1},
        ValidateCase{"EmptyUpstart", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1},
        ValidateCase{"EmptyOptionalArray",
                     R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"required_vexaservice":[]})",
                     -1},
        ValidateCase{"ParentNotObject",
                     R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"required_resource":["v"]})",
                     -1},
        ValidateCase{"WrongType", R"({"auto_start":1,"init_job_map":{"upstart":["a"]}})", -1},
        ValidateCase{"NullValue", R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"stop_hook":null})",
                     -1},
        ValidateCase{"NotAnObject", R"(["auto_start"])", -1},
        ValidateCase{"NotJson", "auto_start=yes\n", -1}),
    [](const ::testing::TestParamInfo<ValidateCase> &p) { return std::string(p.param.name); });

TEST_F(ServiceCfgFiles, ValidateTellsMissingFilesAndBadArguments)
{
    // A missing file and a null path give codes of their own, distinct from the 0x4000 given for
    // content that is refused.
    EXPECT_EQ(ServiceCfgValidate((dir_ + "/missing.cfg").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0700u);
    EXPECT_EQ(ServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
}

TEST(ServiceCfgObjectMerge, UpperMembersReplaceWholeAndMoveToTheEnd)
{
    json_object *pLower = json_tokener_parse(R"({"a":1,"b":{"x":1,"z":3},"c":3})");
    json_object *pUpper = json_tokener_parse(R"({"b":{"y":2},"d":4})");
    // Trace: the lower object has a, b, c and the upper has b, d. The upper b replaces the lower b
    // whole (x and z are gone) and moves after c, so the result is a, c, b{y}, d.
    ServiceCfgObjectMerge(pUpper, pLower);
    EXPECT_STREQ(json_object_to_json_string_ext(pLower, JSON_C_TO_STRING_PLAIN),
                 R"({"a":1,"c":3,"b":{"y":2},"d":4})");
    // The merged view shares the values; releasing the upper layer leaves it whole.
    json_object_put(pUpper);
    EXPECT_STREQ(json_object_to_json_string_ext(pLower, JSON_C_TO_STRING_PLAIN),
                 R"({"a":1,"c":3,"b":{"y":2},"d":4})");

    json_object *pArray = json_tokener_parse("[1]");
    // A non-object or null upper, and a non-object lower, must not fail; merging into the array
    // leaves it printing [1].
    ServiceCfgObjectMerge(pArray, pLower);
    ServiceCfgObjectMerge(nullptr, pLower);
    ServiceCfgObjectMerge(pLower, pArray);
    EXPECT_STREQ(json_object_to_json_string_ext(pArray, JSON_C_TO_STRING_PLAIN), "[1]");
    json_object_put(pArray);
    json_object_put(pLower);
}

TEST(ServiceCfgListGetFromArray, AddsDistinctStringsOnly)
{
    // "k" mixes strings with a number, a repeat and a null; "n" holds a string and not an array.
    json_object *pObj = json_tokener_parse(R"({"k":["a",1,"b","a",null,"c"],"n":"x"})");
    VLIBSzList *pList = VLIBCSzListAlloc(0);
    // "b" is already in the list, so a duplicate check must also cover entries that were there
    // before the call.
    ASSERT_EQ(VLIBCSzListAppend(&pList, "b"), 0);
    // Trace: a is added, 1 is skipped, b is already present, the second a is skipped, null is
    // skipped, c is added. The list ends as b, a, c, and the result 3 equals the item count even
    // though only two strings were added.
    EXPECT_EQ(ServiceCfgListGetFromArray(pObj, "k", &pList), 3);
    ASSERT_EQ(pList->nItem, 3);
    EXPECT_STREQ(VLIBCSzListGet(pList, 0), "b");
    EXPECT_STREQ(VLIBCSzListGet(pList, 1), "a");
    EXPECT_STREQ(VLIBCSzListGet(pList, 2), "c");

    // An absent key or a non-array value adds nothing and returns 0, not an error.
    EXPECT_EQ(ServiceCfgListGetFromArray(pObj, "absent", &pList), 0);
    EXPECT_EQ(ServiceCfgListGetFromArray(pObj, "n", &pList), 0);
    EXPECT_EQ(ServiceCfgListGetFromArray(nullptr, "k", &pList), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    VLIBSzList *pNone = nullptr;
    // A null list pointer is refused as well, and nothing is allocated for it.
    EXPECT_EQ(ServiceCfgListGetFromArray(pObj, "k", &pNone), -1);
    VLIBCSzListFree(pList);
    json_object_put(pObj);
}

TEST(ServiceCfgConfigPathGet, LayerPaths)
{
    char szPath[4095];
    const std::pair<ServiceCfgLayer, const char *> layers[] = {
        {SERVICE_CFG_LAYER_BASE, "/usr/vexa/etc/vexaservice.d/nfs.cfg"},
        {SERVICE_CFG_LAYER_OVERRIDE, "/usr/vexa/etc/vexaservice.override/nfs.cfg"},
        {SERVICE_CFG_LAYER_RUNTIME, "/run/vexaservice/service/nfs.cfg"},
    };
    // Each layer places "<name>.cfg" in a directory of its own.
    for (const auto &[layer, expected] : layers) {
        ASSERT_EQ(ServiceCfgConfigPathGet(layer, "nfs", szPath, sizeof szPath), 0);
        EXPECT_STREQ(szPath, expected);
    }
}

TEST(ServiceCfgConfigPathGet, RefusesWhatWouldNameAnotherFile)
{
    char szPath[4095];
    // A name with a slash, or one that is "." or "..", would put the path outside the layer
    // directory.
    for (const char *name : {"../x", "a/b", ".", ".."}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_LAYER_BASE, name, szPath, sizeof szPath), -1) << name;
        EXPECT_EQ(VLIBCErrGet(), 0x0D00u) << name;
    }
    // 3 lies past the three layers listed above.
    EXPECT_EQ(ServiceCfgConfigPathGet(static_cast<ServiceCfgLayer>(3), "nfs", szPath, sizeof szPath), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_LAYER_BASE, "nfs", szPath, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_LAYER_BASE, nullptr, szPath, sizeof szPath), -1);
    EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_LAYER_BASE, "nfs", nullptr, 10), -1);
    // A path cut by a short buffer would name another service's file.
    char szShort[20];
    EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_LAYER_BASE, "nfs", szShort, sizeof szShort), -1);
    // The 36-character base path does not fit in 20 bytes, and this gives a different code from
    // the bad-argument code above.
    EXPECT_EQ(VLIBCErrGet(), 0x0100u);
}

TEST_F(ServiceCfgFiles, WriteMakesTheDirectoryAndAPrettyFileOfMode0644)
{
    json_object *pObj = json_tokener_parse(R"({"custom":["a","b"]})");
    const std::string path = dir_ + "/sub/dir/s.cfg";
    // The missing sub/dir chain is created by the write itself.
    ASSERT_EQ(ServiceCfgObjectWrite(path.c_str(), pObj), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits so only the permission bits are compared: 0644
    // for the file and 0755 for each directory created.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((dir_ + "/sub/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds json-c's pretty form exactly, with nothing appended.
    EXPECT_EQ(text, json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PRETTY));

    // A rewrite replaces the file whole and leaves no temporary file beside it.
    json_object_object_del(pObj, "custom");
    ASSERT_EQ(ServiceCfgObjectWrite(path.c_str(), pObj), 0);
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir_ + "/sub/dir")) {
        (void)e;
        ++n;
    }
    // One entry means only s.cfg is left in the directory.
    EXPECT_EQ(n, 1u);
    std::ifstream again(path);
    const std::string text2((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // After "custom" is removed, the empty object pretty-prints as "{\n}".
    EXPECT_EQ(text2, "{\n}");
    json_object_put(pObj);
}

TEST_F(ServiceCfgFiles, FailedWriteLeavesNoTemporaryFile)
{
    json_object *pObj = json_tokener_parse(R"({"a":"b"})");
    // The target is a directory: the rename fails and the temporary file goes.
    const std::string target = dir_ + "/taken.cfg";
    ASSERT_TRUE(fs::create_directory(target));
    EXPECT_EQ(ServiceCfgObjectWrite(target.c_str(), pObj), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2800u);
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 1u);

    EXPECT_EQ(ServiceCfgObjectWrite(nullptr, pObj), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00u);
    // A null object is refused as well.
    EXPECT_EQ(ServiceCfgObjectWrite(target.c_str(), nullptr), -1);
    json_object_put(pObj);
}
} // namespace
