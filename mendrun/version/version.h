// Version records of an installed system and of a patch, and the gate that compares them.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest values the records accept; a longer value in a record file is not read at all.
inline constexpr size_t kUPDTUniqueMax = 128;
inline constexpr size_t kUPDTProductVersionMax = 32;
inline constexpr size_t kUPDTOsNameMax = 8;

// The running system ("/") or a system disk mounted elsewhere ("/tmpRoot").
struct SYS_VERSION_INFO {
    int32_t major;
    int32_t minor;
    int32_t version; // major * 100 + minor % 100 (truncating remainder)
    int32_t buildnumber;
    int32_t buildphase;
    char productversion[kUPDTProductVersionMax + 1];
    char unique[kUPDTUniqueMax + 1]; // model identity
    char os_name[kUPDTOsNameMax + 1];
};

// A patch directory's "VERSION" record; the sizes are KB once extracted.
struct PATCH_VERSION_INFO {
    char unique[kUPDTUniqueMax + 1];
    char productversion[kUPDTProductVersionMax + 1];
    int32_t major;
    int32_t minor;
    int32_t buildphase;
    int32_t buildnumber;
    int32_t version;
    int64_t extractsize;
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t vexahdpackimgextractsize;
};

// Failure codes of the readers and the gate; they are exit codes of the update run.
inline constexpr int32_t kUPDTErrSysVersion = 6;
inline constexpr int32_t kUPDTErrPatchVersion = 7;
inline constexpr int32_t kUPDTErrSysUnique = 8;
inline constexpr int32_t kUPDTErrPatchUnique = 9;
inline constexpr int32_t kUPDTErrBuildNotNewer = 10;
inline constexpr int32_t kUPDTErrMajorTooOld = 13;
inline constexpr int32_t kUPDTErrNeedIntermediate = 20;

// Reads the system record under szRoot: 0, or -1 with *pErrCode 8 or 6 (no code for null arguments).
int UPDTGetSysVersionInfo(const char *szRoot, SYS_VERSION_INFO *pSysInfo, int32_t *pErrCode);

// Reads szDir's "VERSION": 0, or -1 with *pErrCode 9 or 7 (no code for null arguments).
int UPDTGetPatchVersionInfo(const char *szDir, PATCH_VERSION_INFO *pPatchInfo, int32_t *pErrCode);

// 0 when the patch may go over the system, else -1 with *pErrCode 13, 20 or 10. Tells the user which
// intermediate release is needed through "/tmp/update.message" and logs the upgrade to the update log.
int UPDTCheckVersion(const SYS_VERSION_INFO *pSysInfo, const PATCH_VERSION_INFO *pPatchInfo, int blNetInstall,
                     int blOnDisk, int32_t *pErrCode);

// The gate's answer before anything is written: the code (0, 13, 20 or 10) and, with 20, the text
// for the user.
struct UPDT_VERSION_VERDICT {
    int32_t code;
    char szMessage[64];
};
UPDT_VERSION_VERDICT UPDTCheckVersionVerdict(const SYS_VERSION_INFO &sysInfo,
                                             const PATCH_VERSION_INFO &patchInfo, int blNetInstall,
                                             int blOnDisk);

// The update-log line of an accepted patch, into szBuf (cut to cbBuf like any log text).
void UPDTUpgradeLogLine(const SYS_VERSION_INFO &sysInfo, const PATCH_VERSION_INFO &patchInfo, char *szBuf,
                        size_t cbBuf);

// Dotted versions: 1 when szA is the later, -1 when szB is, 0 when equal or either is null.
int UPDTCompareVersionString(const char *szA, const char *szB);
