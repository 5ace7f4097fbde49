// Volume records built from volume-table rows, and the location filter the listings use.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "platform_internal.h"

namespace {

// Copies the text cut to the field's size - 1 characters (the record's fields are shorter than the
// row's).
template <size_t N> void CopyCut(char (&szField)[N], const char *szText)
{
    size_t n = strnlen(szText, N - 1);
    memcpy(szField, szText, n);
    szField[n] = '\0';
}

bool IsInternalOrEunit(int32_t location)
{
    return location == VOLUME_LOC_INTERNAL || location == VOLUME_LOC_EUNIT;
}

// Fills the record of one row; false when its mount point is not a volume path (logged).
bool FillRecord(VOLUME_INFO *pInfo, const VOLUME_TABLE_ROW *pRow)
{
    VOLUME_PATH_INFO pathInfo{};
    if (VolumePathParse(pRow->szMountPoint, &pathInfo) != 1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to parse volume path: %s", __FILE_NAME__, __LINE__,
                           pRow->szMountPoint);
        return false;
    }
    FS_INFO *pFSInfo = nullptr;
    int32_t nFSInfo = FSInfoGet(pRow->szMountPoint, &pFSInfo);
    if (nFSInfo < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to get file system information: %s", __FILE_NAME__,
                           __LINE__, pRow->szMountPoint);
    }
    pInfo->number = pathInfo.number;
    pInfo->pathType = pathInfo.pathType;
    pInfo->container = pRow->container;
    CopyCut(pInfo->szDevice, pRow->szDevice);
    CopyCut(pInfo->szMountPoint, pRow->szMountPoint);
    if (nFSInfo > 0 && pFSInfo != nullptr) {
        pInfo->hasFSInfo = 1;
        pInfo->writable =
            pRow->status != VOLUME_STATUS_CRASHED && pFSInfo->status != FS_STATUS_READONLY_OR_DAMAGED;
        pInfo->cbAvail = pFSInfo->cbAvail;
        pInfo->cbTotal = pFSInfo->cbTotal;
        pInfo->fsType = static_cast<int32_t>(pFSInfo->fsType);
    } else {
        pInfo->hasFSInfo = 0;
        pInfo->writable = 0;
        pInfo->cbAvail = 0;
        pInfo->cbTotal = 0;
        pInfo->fsType = -1;
    }
    FSInfoFree(pFSInfo);
    return true;
}

} // namespace

int32_t VolumeLocationFilter(const VOLUME_TABLE_ROW *pRow, void *pMask)
{
    if (pRow == nullptr) {
        return VOLUME_FILTER_ABORT;
    }
    if (pMask == nullptr) {
        return VOLUME_FILTER_SKIP;
    }
    return (pRow->location & *static_cast<const int32_t *>(pMask)) ? VOLUME_FILTER_KEEP : VOLUME_FILTER_SKIP;
}

int32_t VolumeInfoListFromTable(VOLUME_INFO **ppList, const VOLUME_TABLE_ROW *pRows, int32_t firstOnly,
                                uint32_t flags)
{
    if (ppList == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Rows come last line first; putting each record at the head gives this call's records in file
    // order.
    VOLUME_INFO *pMade = nullptr;
    for (const VOLUME_TABLE_ROW *pRow = pRows; pRow != nullptr; pRow = pRow->pNext) {
        auto *pInfo = static_cast<VOLUME_INFO *>(calloc(1, sizeof(VOLUME_INFO)));
        if (pInfo == nullptr) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to allocate. errno=%m", __FILE_NAME__, __LINE__);
            VEXA_ERR(VLIB_ERR_OUT_OF_MEMORY);
            VolumeInfoListFree(pMade);
            return -1;
        }
        if (IsInternalOrEunit(pRow->location) && VolumeIsUsedByGlusterfs(pRow->szMountPoint) == 1 &&
            !(flags & VOLUME_INFO_KEEP_GLUSTER_BRICK)) {
            free(pInfo);
            continue;
        }
        if (!FillRecord(pInfo, pRow)) {
            free(pInfo);
            VolumeInfoListFree(pMade);
            return -1;
        }
        pInfo->pNext = pMade;
        pMade = pInfo;
        if (firstOnly) {
            break;
        }
    }
    VOLUME_INFO **ppEnd = ppList;
    while (*ppEnd != nullptr) {
        ppEnd = &(*ppEnd)->pNext;
    }
    *ppEnd = pMade;
    return 0;
}

VOLUME_INFO *VolumeInfoListSort(VOLUME_INFO *pList)
{
    // For each position in turn, every later record with a smaller number is swapped into it.
    for (VOLUME_INFO **ppPos = &pList; *ppPos != nullptr; ppPos = &(*ppPos)->pNext) {
        for (VOLUME_INFO **ppLater = &(*ppPos)->pNext; *ppLater != nullptr; ppLater = &(*ppLater)->pNext) {
            VOLUME_INFO *pA = *ppPos;
            VOLUME_INFO *pB = *ppLater;
            if (pB->number >= pA->number) {
                continue;
            }
            if (pA->pNext == pB) {
                pA->pNext = pB->pNext;
                pB->pNext = pA;
                *ppPos = pB;
                ppLater = &pB->pNext; // now holds pA, the record the scan goes on from
            } else {
                VOLUME_INFO *pAfterA = pA->pNext;
                pA->pNext = pB->pNext;
                pB->pNext = pAfterA;
                *ppPos = pB;
                *ppLater = pA;
            }
        }
    }
    return pList;
}

void VolumeInfoListFree(VOLUME_INFO *pList)
{
    while (pList != nullptr) {
        VOLUME_INFO *pNext = pList->pNext;
        free(pList);
        pList = pNext;
    }
}
