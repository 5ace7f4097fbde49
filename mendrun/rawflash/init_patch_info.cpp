#include "patch_info.h"
#include "rawflash_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

// The padded copy is this run's own: a private name for each comparison, removed after it, so
// nothing planted in /tmp can stop or steer the comparison.
constexpr char kszImgBuffTemplate[] = "/tmp/imgbuff.tmp.XXXXXX";

enum class BootLoader { kWrite, kSkip };

// Copies the image into fdOut, the new temporary file, and pads it with 0xFF to cbPad more bytes;
// closes fdOut. False when the copy could not be made.
bool CopyPadded(const char *szImage, int fdOut, uint64_t cbPad)
{
    int fdIn = open(szImage, O_RDONLY | O_CLOEXEC);
    bool ok = fdIn >= 0;
    std::vector<uint8_t> buf(65536);
    while (ok) {
        ssize_t n = read(fdIn, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write(fdOut, buf.data(), static_cast<size_t>(n)) == n;
    }
    if (fdIn >= 0)
        close(fdIn);
    // A pad that cannot be written leaves a file whose CRC differs: the image is then written.
    std::fill(buf.begin(), buf.end(), 0xFF);
    while (ok && cbPad > 0) {
        size_t cb = cbPad < buf.size() ? static_cast<size_t>(cbPad) : buf.size();
        if (write(fdOut, buf.data(), cb) != static_cast<ssize_t>(cb))
            break;
        cbPad -= cb;
    }
    close(fdOut);
    return ok;
}

// The boot loader is written only when the flash does not already hold the image, padded with
// 0xFF to the partition's size, cbPartition as the directory records it.
BootLoader CompareBootLoader(const char *szImage, uint64_t cbImage, uint32_t cbPartition)
{
    char szDevice[32];
    snprintf(szDevice, sizeof szDevice, "%s%d", "/dev/mtd", 0);
    char szCrcDev[16], szSizeDev[16];
    // A value that cannot be read (a read fault, a stop that ended cksum, an empty or malformed
    // answer) tells nothing of what the partition holds: the one partition whose tear the running
    // system cannot repair is then left as it is.
    if (UPDTGetFileChecksum(szDevice, szCrcDev, szSizeDev) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d the checksum of %s cannot be read: %s is left alone",
                           __FILE_NAME__, __LINE__, szDevice, szImage);
        return BootLoader::kSkip;
    }
    // The device reads as long as its recorded partition: any other size is no real answer. A read
    // fault on the first read lets cksum exit 0 with the value of nothing at all ("4294967295 0").
    if (strtoull(szSizeDev, nullptr, 10) != cbPartition) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d the size of %s [%s] is not its partition's (%u): %s is left alone",
                           __FILE_NAME__, __LINE__, szDevice, szSizeDev, cbPartition, szImage);
        return BootLoader::kSkip;
    }
    uint64_t cbPad = cbPartition > cbImage ? cbPartition - cbImage : 0;
    char szImgBuff[sizeof kszImgBuffTemplate];
    memcpy(szImgBuff, kszImgBuffTemplate, sizeof szImgBuff);
    const int fdOut = mkostemp(szImgBuff, O_CLOEXEC);
    if (fdOut < 0 || !CopyPadded(szImage, fdOut, cbPad)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d",
                           __FILE_NAME__, __LINE__, szImage, 1);
        if (fdOut >= 0)
            unlink(szImgBuff);
        return BootLoader::kWrite;
    }
    char szCrcImg[16], szSizeImg[16];
    const int rc = UPDTGetFileChecksum(szImgBuff, szCrcImg, szSizeImg);
    unlink(szImgBuff);
    if (rc != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d the checksum of %s cannot be read: %s is left alone",
                           __FILE_NAME__, __LINE__, szImgBuff, szImage);
        return BootLoader::kSkip;
    }
    return strcmp(szCrcImg, szCrcDev) == 0 ? BootLoader::kSkip : BootLoader::kWrite;
}

// Two records that claim the same flash: a run cut between the directory rewrites of a resize
// leaves the grown partition's record over its neighbour's. Their indexes, or {-1, -1}.
std::pair<int32_t, int32_t> OverlappingRecords(const FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    for (int32_t i = 0; i < cEntries; ++i) {
        const FIS_DIR_ENTRY &a = pEntries[i];
        for (int32_t j = i + 1; j < cEntries; ++j) {
            const FIS_DIR_ENTRY &b = pEntries[j];
            if (a.size != 0 && b.size != 0 && uint64_t{a.flash_base} + a.size > b.flash_base &&
                uint64_t{b.flash_base} + b.size > a.flash_base)
                return {i, j};
        }
    }
    return {-1, -1};
}

} // namespace

int UPDTInitPatchInfo(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const char *szDirDevice = SzUPDTGetDeviceByName("FIS Directory");
    mtd_info_user info;
    if (szDirDevice == nullptr || VEXAMTDGetDeviceInfo(szDirDevice, &info, sizeof info) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }
    const uint32_t E = gEraseBlockSize;

    uint32_t ulAddrDir = 0, ulSizeDir = 0, ulAddrBoot = 0;
    for (int32_t i = 0; i < cEntries; ++i) {
        std::string name = updt::RecordName(pEntries[i].name);
        if (strcasecmp(name.c_str(), "FIS Directory") == 0) {
            ulAddrDir = pEntries[i].flash_base;
            ulSizeDir = pEntries[i].size;
        } else if (strcasecmp(name.c_str(), "RedBoot") == 0) {
            ulAddrBoot = pEntries[i].flash_base;
        }
    }
    if (ulSizeDir == 0 || ulAddrDir <= ulAddrBoot) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
                           __LINE__, static_cast<unsigned long>(ulAddrDir),
                           static_cast<unsigned long>(ulAddrBoot), static_cast<unsigned long>(ulSizeDir));
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    const uint32_t ulFlashSize = ulAddrDir + ulSizeDir - ulAddrBoot;
    if (ulFlashSize == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    VLIBCSyslogEscaped(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", ulFlashSize, E);

    uint64_t u64Tally = 0;
    for (int32_t i = 0; i < gcUpdtPatchInfo; ++i) {
        PATCH_INFO &row = gUpdtPatchInfo[i];
        int idx = GetIdxByName(row.szPartName, pEntries, cEntries);
        if (idx < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                               row.szPartName);
            return -1;
        }
        const FIS_DIR_ENTRY &rec = pEntries[idx];
        uint32_t cBlocks = 0;
        struct stat st;
        if (stat(row.szFileName, &st) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                               __LINE__, row.szFileName);
            updt::FillFromRecord(row, rec);
        } else if (strcmp(row.szFileName, "RedBoot.msys") == 0 &&
                   CompareBootLoader(row.szFileName, static_cast<uint64_t>(st.st_size), rec.size) ==
                       BootLoader::kSkip) {
            VLIBCSyslogEscaped(
                LOG_ERR,
                "%s:%d Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                __FILE_NAME__, __LINE__, row.szFileName);
            updt::FillFromRecord(row, rec);
        } else {
            const uint64_t cbFile = static_cast<uint64_t>(st.st_size);
            row.ulImgLen = static_cast<uint32_t>(cbFile);
            row.ulPartSize = rec.size;
            row.ulStart = rec.flash_base;
            cBlocks = static_cast<uint32_t>(updt::BlocksFor(cbFile, E));
            row.iBalance = static_cast<int32_t>(row.ulPartSize / E - cBlocks);
            row.iDelta = 0;
            row.fNeedUpdate = 1;
            u64Tally += cBlocks;
        }
        VLIBCSyslogEscaped(
            LOG_ERR,
            "PATCHINFO: [%s] file [%s] start 0x%08X size 0x%08X length 0x%08X blocks %u balance %d update %d",
            row.szPartName, row.szFileName, row.ulStart, row.ulPartSize, row.ulImgLen, cBlocks, row.iBalance,
            row.fNeedUpdate);
    }
    if (u64Tally > ulFlashSize / E) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
                           __LINE__, static_cast<int>(u64Tally));
        return -1;
    }
    // Writing rows over a directory that gives one block to two partitions would write one image
    // over the other and verify each on its own.
    if (const auto [i, j] = OverlappingRecords(pEntries, cEntries); i >= 0) {
        VLIBCSyslogEscaped(
            LOG_ERR,
            "%s(%d): partition [%s] (start 0x%08X, size 0x%08X) overlaps [%s] (start 0x%08X, size 0x%08X)",
            __func__, __LINE__, updt::RecordName(pEntries[i].name).c_str(), pEntries[i].flash_base,
            pEntries[i].size, updt::RecordName(pEntries[j].name).c_str(), pEntries[j].flash_base,
            pEntries[j].size);
        return -1;
    }
    return 0;
}
