// Reading the device's volume table into row records through a caller's filter.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform_internal.h"

namespace {

constexpr char kVolumeTab[] = "/run/vexastorage/volumetab";
constexpr int32_t kListSize = 512;
constexpr int32_t kFieldCount = 6;

struct Word {
    std::string_view word;
    int32_t code;
};

constexpr Word kLocations[] = {
    {"loc-internal", VOLUME_LOC_INTERNAL},
    {"loc-eunit", VOLUME_LOC_EUNIT},
    {"loc-usb", VOLUME_LOC_USB},
    {"loc-esata", VOLUME_LOC_ESATA},
};

constexpr Word kContainers[] = {
    {"cnr-cross", VOLUME_CNR_CROSS},
    {"cnr-internal", VOLUME_CNR_INTERNAL},
    {"cnr-eunit", VOLUME_CNR_EUNIT},
};

// The lines of an open stream as VLIBCFileReadLines gives them (pieces of at most 1023 bytes): 0,
// or -1 on a read or list failure. The stream stays the caller's.
int32_t ReadLines(FILE *fp, VLIBSzList **ppList)
{
    char piece[1024];
    int32_t ret = 0;
    while (ret == 0 && std::fgets(piece, sizeof piece, fp) != nullptr) {
        ret = VLIBCSzListAppend(ppList, piece) < 0 ? -1 : 0;
    }
    return std::ferror(fp) != 0 ? -1 : ret;
}

// The code of the word (compared exactly), or `other`.
template <size_t N> int32_t WordCode(const Word (&words)[N], const char *szWord, int32_t other)
{
    for (const Word &w : words) {
        if (w.word == szWord)
            return w.code;
    }
    return other;
}

// Fills the row from the six fields of a line; false for an unknown location word (logged).
bool FillRow(VOLUME_TABLE_ROW *pRow, const VLIBSzList *pFields)
{
    snprintf(pRow->szDevice, sizeof(pRow->szDevice), "%s", VLIBCSzListGet(pFields, 0));
    snprintf(pRow->szMountPoint, sizeof(pRow->szMountPoint), "%s", VLIBCSzListGet(pFields, 1));
    pRow->status =
        strcmp(VLIBCSzListGet(pFields, 2), "crashed") == 0 ? VOLUME_STATUS_CRASHED : VOLUME_STATUS_NORMAL;
    pRow->task =
        strcmp(VLIBCSzListGet(pFields, 3), "building") == 0 ? VOLUME_TASK_BUILDING : VOLUME_TASK_NONE;
    const char *szLocation = VLIBCSzListGet(pFields, 4);
    pRow->location = WordCode(kLocations, szLocation, 0);
    if (pRow->location == 0) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d Invalid location [%s] in volumetab column", __FILE_NAME__,
                           __LINE__, szLocation);
        VEXA_ERR(VLIB_ERR_VOLUME_TABLE);
        return false;
    }
    pRow->container = WordCode(kContainers, VLIBCSzListGet(pFields, 5), VOLUME_CNR_OTHER);
    return true;
}

} // namespace

void VolumeTableRowListFree(VOLUME_TABLE_ROW *pRows)
{
    while (pRows != nullptr) {
        VOLUME_TABLE_ROW *pNext = pRows->pNext;
        free(pRows);
        pRows = pNext;
    }
}

int32_t VolumeTableEnum(VOLUME_TABLE_ROW **ppRows, VOLUME_TABLE_FILTER filter)
{
    if (ppRows == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Where others can put names beside the table, only root's own table is read, through the
    // descriptor that was checked; anything else there is as no table.
    std::unique_ptr<FILE, decltype(&fclose)> shared(nullptr, &fclose);
    if (VLIBCFileDirWritableByOthers(kVolumeTab) == 1) {
        shared.reset(VLIBCFileStreamTrusted(kVolumeTab, VLIBC_TRUST_ROOT));
        if (!shared) {
            return 0;
        }
    } else if (!VLIBCFileIsRegular(kVolumeTab)) {
        // No table: no volume is mounted.
        return 0;
    }
    vexa::SzList lines(kListSize);
    vexa::SzList fields(kListSize);
    if (lines.Get() == nullptr || fields.Get() == nullptr) {
        return -1;
    }
    if ((shared ? ReadLines(shared.get(), lines.Addr()) : VLIBCFileReadLines(kVolumeTab, lines.Addr())) < 0) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d Fail to open [%s]", __FILE_NAME__, __LINE__, kVolumeTab);
        return -1;
    }

    VOLUME_TABLE_ROW *pHead = nullptr;
    const int32_t nLines = lines.Get()->nItem;
    for (int32_t i = 0; i < nLines; ++i) {
        VLIBCSzListReset(fields.Get());
        const char *szLine = VLIBCSzListGet(lines.Get(), i);
        if (szLine == nullptr) {
            VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d Null volume table row", __FILE_NAME__, __LINE__);
            continue;
        }
        if (VLIBCStrTok(szLine, " \t\n", fields.Addr()) < 0 || fields.Get()->nItem != kFieldCount) {
            // The table is the storage manager's, root's own: its line is logged as read, line end
            // included.
            syslog(LOG_DEBUG, "%s:%d Wrong volume table row format [%s]", __FILE_NAME__, __LINE__, szLine);
            continue;
        }
        auto *pRow = static_cast<VOLUME_TABLE_ROW *>(calloc(1, sizeof(VOLUME_TABLE_ROW)));
        if (pRow == nullptr) {
            VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d calloc failed. %m", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!FillRow(pRow, fields.Get())) {
            syslog(LOG_DEBUG, "%s:%d Fail to parse volume table column from [%s]", __FILE_NAME__, __LINE__,
                   szLine);
            free(pRow);
            continue;
        }
        int32_t verdict =
            filter.pfnFilter != nullptr ? filter.pfnFilter(pRow, filter.pArg) : VOLUME_FILTER_KEEP;
        if (verdict == VOLUME_FILTER_SKIP) {
            free(pRow);
            continue;
        }
        if (verdict == VOLUME_FILTER_ABORT) {
            free(pRow);
            VolumeTableRowListFree(pHead);
            return -1;
        }
        pRow->pNext = pHead;
        pHead = pRow;
        if (verdict == VOLUME_FILTER_KEEP_STOP) {
            break;
        }
    }
    *ppRows = pHead;
    return 0;
}
