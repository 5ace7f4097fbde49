/*
 * Reads the records of a system rooted at szRoot into a SYS_VERSION_INFO. The "unique" and
 * "os_name" keys come from "etc.defaults/vexainfo.conf", and the version numbers come from
 * "etc.defaults/VERSION". A failure on the model file yields code 8, and any failure on the
 * version file yields code 6. Every key is read into a local buffer before *pSysInfo is written,
 * but the final sanity check runs after the record has been filled.
 */
#include <cstring>
#include <string>

#include "progress.h"
#include "version.h"
#include "version_read.h"

namespace {

// Longest composed path of a record file.
constexpr size_t kPathMax = 127;

} // namespace

int UPDTGetSysVersionInfo(const char *szRoot, SYS_VERSION_INFO *pSysInfo, int32_t *pErrCode)
{
    if (szRoot == nullptr || pSysInfo == nullptr || pErrCode == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }

    // A root too long for the path limit is refused as an unreadable file: a shortened path
    // would name another system's records.
    const std::string modelPath = updt::JoinPath(szRoot, "etc.defaults/vexainfo.conf");
    // With kPathMax at 127, a root of more than about 97 characters is refused here.
    const bool modelPathFits = modelPath.size() <= kPathMax;
    char szUnique[kUPDTUniqueMax + 1] = {};
    // An unreadable os_name is not an error; the default "KXR" takes its place.
    if (!modelPathFits || updt::ReadKey(modelPath, "unique", szUnique) < 1) {
        UPDT_LOG("fail to read company in %s", modelPath.c_str());
        *pErrCode = kUPDTErrSysUnique;
        return -1;
    }
    char szOsName[kUPDTOsNameMax + 1] = {};
    if (updt::ReadKey(modelPath, "os_name", szOsName) < 1) {
        // "KXR" and its NUL take four bytes, well within the kUPDTOsNameMax + 1 bytes of szOsName.
        std::strcpy(szOsName, "KXR");
    }

    // The version path is shorter than the model path, so it fits whenever that one did.
    const std::string versionPath = updt::JoinPath(szRoot, "etc.defaults/VERSION");
    // Each buffer takes its digits plus the NUL; a value that does not fit fails its read.
    char szMajor[5] = {};
    char szMinor[5] = {};
    char szBuildPhase[17] = {};
    if (updt::ReadKey(versionPath, "majorversion", szMajor) < 1) {
        UPDT_LOG("fail to read major version in %s", versionPath.c_str());
        *pErrCode = kUPDTErrSysVersion;
        return -1;
    }
    if (updt::ReadKey(versionPath, "minorversion", szMinor) < 1) {
        UPDT_LOG("fail to read minor version in %s", versionPath.c_str());
        *pErrCode = kUPDTErrSysVersion;
        return -1;
    }
    if (updt::ReadKey(versionPath, "buildphase", szBuildPhase) < 1) {
        UPDT_LOG("fail to read buildphase in %s", versionPath.c_str());
        *pErrCode = kUPDTErrSysVersion;
        return -1;
    }
    char szProductVersion[kUPDTProductVersionMax + 1] = {};
    if (int ret = updt::ReadKey(versionPath, "productversion", szProductVersion); ret < 1) {
        // An absent product version is normal for old systems; only a broken read is worth a line.
        if (ret < 0) {
            UPDT_LOG("fail to read porduct version in %s", versionPath.c_str());
        }
        // Cleared so that a failed read never leaves partial text behind.
        szProductVersion[0] = '\0';
    }
    char szBuildNumber[9] = {};
    if (updt::ReadKey(versionPath, "buildnumber", szBuildNumber) < 1) {
        UPDT_LOG("fail to read buildnumber in %s", versionPath.c_str());
        *pErrCode = kUPDTErrSysVersion;
        return -1;
    }

    pSysInfo->major = updt::ParseInt32(szMajor);
    pSysInfo->minor = updt::ParseInt32(szMinor);
    // For example, major 7 and minor 1 give 701.
    pSysInfo->version = updt::VersionNumber(pSysInfo->major, pSysInfo->minor);
    pSysInfo->buildnumber = updt::ParseInt32(szBuildNumber);
    pSysInfo->buildphase = updt::ParseInt32(szBuildPhase);
    static_assert(sizeof pSysInfo->productversion == sizeof szProductVersion);
    static_assert(sizeof pSysInfo->unique == sizeof szUnique);
    static_assert(sizeof pSysInfo->os_name == sizeof szOsName);
    std::memcpy(pSysInfo->productversion, szProductVersion, sizeof szProductVersion);
    std::memcpy(pSysInfo->unique, szUnique, sizeof szUnique);
    std::memcpy(pSysInfo->os_name, szOsName, sizeof szOsName);

    // A build number that parses to 0, or a major version of 0 or less, leaves the system refused
    // with code 6, even though its fields were already copied into *pSysInfo.
    if (pSysInfo->buildnumber == 0 || pSysInfo->version <= 99) {
        UPDT_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, szBuildNumber, szMajor,
                 szMinor);
        *pErrCode = kUPDTErrSysVersion;
        return -1;
    }
    return 0;
}
