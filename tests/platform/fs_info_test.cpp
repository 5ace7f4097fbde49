/*
 * Tests the platform's filesystem queries directly on the host. It checks the available size
 * against statvfs, the refusal of null arguments, and FSInfoGet on a directory that is not a mount
 * point. It also checks that FSInfoGetAll still returns an array for an empty list, that
 * FSPathEnum demands a list, and the FSTypeNames table by code. TempDir gives each fixture test a
 * fresh directory under /tmp and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform.h"

namespace {
namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fs_info_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(TempDir, AvailSizeIsAvailableBlocksTimesBlockSize)
{
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir_.c_str(), &st), 0);
    // f_bavail counts the blocks free to unprivileged users. Multiplied by f_bsize, it gives the
    // bytes such a writer can still use.
    const uint64_t expected = static_cast<uint64_t>(st.f_bavail) * st.f_bsize;
    // Other processes write to the same filesystem meanwhile: allow a little drift.
    const uint64_t got = FSGetFSAvailSize(dir_.c_str());
    // The allowed drift is 64 MiB either way.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_GT(got, 0u);
}

TEST(FSAvailSize, NullOrMissingPathGivesZero)
{
    EXPECT_EQ(FSGetFSAvailSize(nullptr), 0u);
    EXPECT_EQ(FSGetFSAvailSize("/nonexistent/fs_info_test/x"), 0u);
}

TEST_F(TempDir, PathThatIsNotAMountPointHasNoRecord)
{
    // pInfo starts out pointing at itself, a non-null value. This shows that FSInfoGet writes null
    // over it while still returning 0.
    FS_INFO *pInfo = reinterpret_cast<FS_INFO *>(&pInfo);
    EXPECT_EQ(FSInfoGet(dir_.c_str(), &pInfo), 0);
    EXPECT_EQ(pInfo, nullptr);
}

TEST(FSInfo, NullArgumentsFail)
{
    FS_INFO *pInfo = nullptr;
    EXPECT_EQ(FSInfoGet(nullptr, &pInfo), -1);
    EXPECT_EQ(FSInfoGet("/", nullptr), -1);

    // The same self-pointing value shows that the failing call sets the output array to null.
    FS_INFO **rgpInfo = reinterpret_cast<FS_INFO **>(&rgpInfo);
    EXPECT_EQ(FSInfoGetAll(nullptr, &rgpInfo), -1);
    EXPECT_EQ(rgpInfo, nullptr);
    VLIBSzList *pList = VLIBCSzListAlloc(0);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(FSInfoGetAll(pList, nullptr), -1);
    VLIBCSzListFree(pList);
    FSInfoFree(nullptr);
}

TEST(FSInfo, EmptyListGivesNoRecordsAndAnArray)
{
    VLIBSzList *pList = VLIBCSzListAlloc(0);
    ASSERT_NE(pList, nullptr);
    FS_INFO **rgpInfo = nullptr;
    EXPECT_EQ(FSInfoGetAll(pList, &rgpInfo), 0);
    // Even with zero items the call allocates an array, which the caller releases with free.
    EXPECT_NE(rgpInfo, nullptr);
    std::free(rgpInfo);
    VLIBCSzListFree(pList);
}

TEST(FSPathEnum, NeedsAnExistingList)
{
    EXPECT_EQ(FSPathEnum(nullptr, nullptr), -1);
    VLIBSzList *pList = nullptr;
    EXPECT_EQ(FSPathEnum(nullptr, &pList), -1);
}

TEST(FSTypeNames, NamesByCode)
{
    const std::pair<uint32_t, const char *> named[] = {
        {0, "vfat"}, {1, "ext3"},       {2, "ext4"},    {3, "btrfs"},
        {5, "ntfs"}, {6, "cifs"},       {7, "hfsplus"}, {8, "iso9660"},
        {9, "udf"},  {10, "glusterfs"}, {11, "ubifs"},  {12, "gvfs"},
        {14, "nfs"}, {18, "exfat"},     {19, "ext2"},   {20, "fuse.vexahbkpvfs"},
    };
    for (const auto &[code, name] : named) {
        EXPECT_STREQ(FSTypeNames[code], name) << code;
    }
    // Codes without a name map to empty strings rather than null pointers.
    for (uint32_t code : {4u, 13u, 15u, 16u, 17u, 21u}) {
        EXPECT_STREQ(FSTypeNames[code], "") << code;
    }
}
} // namespace
