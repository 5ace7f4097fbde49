#include <mntent.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_internal.h"

// Indexed by FSTypeCode; codes without a name of their own are empty.
// clang-format off
const char FSTypeNames[FS_TYPE_COUNT][32] = {
    "vfat", "ext3", "ext4", "btrfs", "", "ntfs", "cifs", "hfsplus",       // 0 - 7
    "iso9660", "udf", "glusterfs", "ubifs", "gvfs", "", "nfs", "",       // 8 - 15
    "", "", "exfat", "ext2", "fuse.vexahbkpvfs", "",                     // 16 - 21
};
// clang-format on

namespace {
constexpr int32_t kNoType = -1;

// Mount types that decide the code on their own, in the order they are tested.
int32_t SpecialTypeCode(const char *szType)
{
    if (szType == nullptr || *szType == '\0') {
        return kNoType;
    }
    const struct {
        const char *szName;
        uint32_t code;
    } rgTypes[] = {
        {"ext4", FS_TYPE_EXT4},
        {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
        {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
        {FSTypeNames[FS_TYPE_HBKPVFS], FS_TYPE_HBKPVFS},
        {"fuseblk.ntfs", FS_TYPE_NTFS},
        {"fuse.ntfs", FS_TYPE_NTFS},
    };
    for (const auto &t : rgTypes) {
        if (std::strcmp(szType, t.szName) == 0) {
            return static_cast<int32_t>(t.code);
        }
    }
    return kNoType;
}

// The code of a filesystem magic number; the magic is compared as 32 bits because statfs gives
// it in a signed long, which is 32 bits (and negative for the CIFS magics) on ARM.
int32_t MagicTypeCode(uint32_t magic)
{
    switch (magic) {
    case 0x4D44:
        return FS_TYPE_VFAT;
    case 0xEF53:
    case 0x01021994:
        return FS_TYPE_EXT3;
    case 0x9123683E:
        return FS_TYPE_BTRFS;
    case 0x5346544E:
        return FS_TYPE_NTFS;
    case 0xFF534D42:
    case 0xFE534D42:
        return FS_TYPE_CIFS;
    case 0x482B:
        return FS_TYPE_HFSPLUS;
    case 0x9660:
        return FS_TYPE_ISO9660;
    case 0x15013346:
        return FS_TYPE_UDF;
    case 0x24051905:
        return FS_TYPE_UBIFS;
    case 0x61756673:
        return FS_TYPE_AUFS;
    case 0x6969:
        return FS_TYPE_NFS;
    case 0x2011BAB0:
        return FS_TYPE_EXFAT;
    default:
        return kNoType;
    }
}

uint64_t Bytes(uint64_t blocks, int64_t blockSize)
{
    return blocks * static_cast<uint64_t>(blockSize);
}

// The record of a list item from one mount entry, or NULL when the filesystem cannot be
// measured or is of a kind that gets no record. *pfNoMemory tells an allocation failure.
FS_INFO *MakeRecord(const char *szItem, const mntent &ent, bool *pfNoMemory)
{
    *pfNoMemory = false;
    auto *pInfo = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
    if (pInfo == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to calloc for %s", __FILE_NAME__, __LINE__, szItem);
        VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
        *pfNoMemory = true;
        return nullptr;
    }
    std::snprintf(pInfo->szMountPoint, sizeof pInfo->szMountPoint, "%s", szItem);
    std::snprintf(pInfo->szDevice, sizeof pInfo->szDevice, "%s", ent.mnt_fsname ? ent.mnt_fsname : "");
    const char *szOpts = ent.mnt_opts ? ent.mnt_opts : "";
    pInfo->status = (std::strncmp(szOpts, "ro", 2) == 0 || std::strstr(szOpts, "corrupt") != nullptr)
                        ? FS_STATUS_READONLY_OR_DAMAGED
                        : FS_STATUS_NORMAL;
    const int32_t special = SpecialTypeCode(ent.mnt_type);

    struct statfs64 st {};
    if (statfs64(szItem, &st) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to statfs %s", __FILE_NAME__, __LINE__, szItem);
        FSInfoFree(pInfo);
        return nullptr;
    }
    const int64_t blockSize = static_cast<int32_t>(st.f_bsize);
    pInfo->cbAvail = Bytes(st.f_bavail, blockSize);
    pInfo->cbTotal = Bytes(st.f_blocks, blockSize);
    pInfo->nFreeInodes = st.f_ffree;
    pInfo->nTotalInodes = st.f_files;

    const int32_t code = special != kNoType ? special : MagicTypeCode(static_cast<uint32_t>(st.f_type));
    if (code == kNoType) {
        FSInfoFree(pInfo);
        return nullptr;
    }
    pInfo->fsType = static_cast<uint32_t>(code);
    return pInfo;
}

void FreeAll(FS_INFO **rgpInfo, int32_t nItem)
{
    for (int32_t i = 0; i < nItem; ++i) {
        FSInfoFree(rgpInfo[i]);
    }
    std::free(rgpInfo);
}
} // namespace

void FSInfoFree(FS_INFO *pFSInfo)
{
    std::free(pFSInfo);
}

int32_t FSInfoGetAll(const VLIBSzList *pList, FS_INFO ***prgpFSInfo)
{
    if (prgpFSInfo != nullptr) {
        *prgpFSInfo = nullptr;
    }
    if (pList == nullptr || prgpFSInfo == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", __FILE_NAME__, __LINE__);
        return -1;
    }
    FILE *fp = setmntent("/proc/mounts", "r");
    if (fp == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE_NAME__, __LINE__);
        return -1;
    }
    const int32_t nItem = pList->nItem;
    // One slot at least, so an empty list is an empty answer and not an allocation failure.
    auto **rgpInfo =
        static_cast<FS_INFO **>(std::calloc(nItem > 0 ? static_cast<size_t>(nItem) : 1, sizeof(FS_INFO *)));
    if (rgpInfo == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", __FILE_NAME__,
                           __LINE__);
        VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
        endmntent(fp);
        return -1;
    }

    // A mount point mounted more than once shows its last mount, the one statfs measures, so
    // every later entry for a mount point replaces what an earlier one gave; an "aufs" mount on
    // top leaves it without a record.
    mntent ent{};
    char szBuf[4096];
    while (getmntent_r(fp, &ent, szBuf, sizeof szBuf) != nullptr) {
        const bool aufs = ent.mnt_type != nullptr && std::strcmp(ent.mnt_type, "aufs") == 0;
        for (int32_t i = 0; i < nItem; ++i) {
            const char *szItem = VLIBCSzListGet(pList, i);
            if (szItem == nullptr || ent.mnt_dir == nullptr || std::strcmp(szItem, ent.mnt_dir) != 0) {
                continue;
            }
            FSInfoFree(rgpInfo[i]);
            rgpInfo[i] = nullptr;
            if (aufs) {
                continue;
            }
            bool noMemory = false;
            rgpInfo[i] = MakeRecord(szItem, ent, &noMemory);
            if (noMemory) {
                FreeAll(rgpInfo, nItem);
                endmntent(fp);
                return -1;
            }
        }
    }
    endmntent(fp);

    int32_t count = 0;
    for (int32_t i = 0; i < nItem; ++i) {
        count += rgpInfo[i] != nullptr ? 1 : 0;
    }
    *prgpFSInfo = rgpInfo;
    return count;
}

int32_t FSInfoGet(const char *szPath, FS_INFO **ppFSInfo)
{
    if (szPath == nullptr || ppFSInfo == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d bad parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        return -1;
    }
    if (VLIBCSzListAppend(&pList, szPath) < 0) {
        VLIBCSzListFree(pList);
        return -1;
    }
    FS_INFO **rgpInfo = nullptr;
    const int32_t count = FSInfoGetAll(pList, &rgpInfo);
    if (rgpInfo == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", __FILE_NAME__, __LINE__);
    } else {
        *ppFSInfo = rgpInfo[0];
    }
    std::free(rgpInfo);
    VLIBCSzListFree(pList);
    return count;
}
