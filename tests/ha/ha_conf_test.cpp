// The configuration key table, type mapping of real types and the key reader on plain files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ha.h"

namespace {

// An index outside 0..11 is refused for an indexed type (30 with 12 or with -1). A type without an
// index ignores it, so 29 with -3 still gives "lan_num". Type 38 puts an underscore before the
// index, and type 40 uses "mac1_2".
TEST(HaConf, KeyNamesOfRealTypes)
{
    struct {
        int32_t type;
        int32_t index;
        const char *key; // nullptr: refused
    } const cases[] = {
        {0, 7, "drbd_if"},     {12, 0, "corosync_key"}, {29, -3, "lan_num"},
        {30, 0, "ha_if0"},     {31, 3, "ha_ip3"},       {37, 11, "ha_bond_if_enabled11"},
        {38, 11, "ha_mac_11"}, {40, 2, "mac1_2"},       {30, 12, nullptr},
        {30, -1, nullptr},     {41, 0, nullptr},        {-1, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
        // The buffer is prefilled so the test can show that a refusal leaves it unwritten.
        char key[HA_CONF_KEY_SIZE] = "untouched";
        ASSERT_EQ(HAConfKeyName(c.type, c.index, key), c.key ? 1 : 0);
        EXPECT_STREQ(key, c.key ? c.key : "untouched");
    }
}

TEST(HaConf, RealTypesMapToThemselvesAndOthersAreRefused)
{
    for (int32_t type : {0, 13, 40}) {
        int32_t real = -7;
        EXPECT_EQ(HAConfMapType(type, &real), 1);
        EXPECT_EQ(real, type);
    }
    // Rejected types must leave the output at its sentinel -7.
    for (int32_t type : {49, -1, 1000}) {
        int32_t real = -7;
        EXPECT_EQ(HAConfMapType(type, &real), 0) << type;
        EXPECT_EQ(real, -7);
    }
}

TEST(HaConf, NodeTypesGiveTheirHostNameType)
{
    // Nodes 0 and 5 both map to 49, while -1 gives HA_CONF_TYPE_NONE.
    const int32_t expected[] = {49, 43, 44, 7, 8, 49};
    for (int32_t node = 0; node <= 5; ++node) {
        EXPECT_EQ(HAConfNodeHostType(node), expected[node]) << node;
    }
    EXPECT_EQ(HAConfNodeHostType(-1), HA_CONF_TYPE_NONE);
}

class HaConfFile : public testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ha_conf_test.XXXXXX";
        // mkstemp creates a unique empty file. Only its path is kept, and TearDown unlinks it.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { unlink(path_.c_str()); }
    void Write(const std::string &text) { std::ofstream(path_) << text; }

    std::string path_;
};

TEST_F(HaConfFile, ReadKeyFollowsTheSharedKeyValueRules)
{
    // The file contains comment lines starting with '#' and ';', a padded and quoted host0
    // followed by a second host0, an empty value, and values of 1024 and 1023 bytes.
    Write("# host0=comment\n;host0=comment\n host0 = \"node-a\" \nhost0=later\nip0=10.0.0.1\n"
          "ha_ip1=1.1.1.1\nempty=\nlong=" +
          std::string(1024, 'v') + "\nfits=" + std::string(1023, 'w') + "\n");
    struct {
        const char *key;
        const char *value; // nullptr: not found
    } const cases[] = {
        {"host0", "node-a"},                     // trimmed, unquoted, the first line wins
        {"ip0", "10.0.0.1"}, {"ha_ip", nullptr}, // keys match whole
        {"empty", ""},       {"missing", nullptr}, {"long", nullptr}, // does not fit the 1024-byte value
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        char value[HA_CONF_VALUE_SIZE] = "untouched";
        ASSERT_EQ(HAConfReadKey(path_.c_str(), c.key, value), c.value ? 1 : 0);
        // Lookups that miss return 0, and the buffer is not checked for them.
        if (c.value) {
            EXPECT_STREQ(value, c.value);
        }
    }
    char value[HA_CONF_VALUE_SIZE];
    ASSERT_EQ(HAConfReadKey(path_.c_str(), "fits", value), 1);
    // 1023 characters plus the terminator exactly fill the 1024-byte buffer.
    EXPECT_EQ(std::string(value), std::string(1023, 'w'));
    // A missing file and a null path, key or output each give 0.
    EXPECT_EQ(HAConfReadKey("/nonexistent/ha.conf", "host0", value), 0);
    EXPECT_EQ(HAConfReadKey(nullptr, "host0", value), 0);
    EXPECT_EQ(HAConfReadKey(path_.c_str(), nullptr, value), 0);
    EXPECT_EQ(HAConfReadKey(path_.c_str(), "host0", nullptr), 0);
}

TEST(HaConf, HashSetBuildsKeysOfRealTypesOnly)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IF, "eth12", 12), 0);  // no upper bound on the index
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST0, "node-a", 99), 0); // index ignored
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST0, "node-b", 0), 0);  // replaced
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IP, "x", -1), -1);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_LOCAL_HOST, "x", 0), -1);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST0, nullptr, 0), -1);
    EXPECT_EQ(HAConfHashSet(nullptr, HA_CONF_HOST0, "x", 0), -1);
    // Of the seven calls, two stored ha_if12 and host0. The second host0 call replaced the value
    // rather than adding an item, so the count is 2.
    EXPECT_EQ(hash->nItem, 2u);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "ha_if12"), "eth12");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "host0"), "node-b");
    VLIBCSzHashFree(hash);

    VLIBSzHash *none = nullptr;
    // A pointer to a null hash is refused, as is committing a null hash.
    EXPECT_EQ(HAConfHashSet(&none, HA_CONF_HOST0, "x", 0), -1);
    EXPECT_EQ(HAConfHashCommit(nullptr), -1);
}

} // namespace
