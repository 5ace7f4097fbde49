/*
 * Reads a patch directory's "VERSION" key file into a PATCH_VERSION_INFO. It first checks that the
 * file is usable, then reads each key into a fixed local buffer, so a value longer than its buffer
 * counts as a failed read. Only after every key has been read does it copy the text fields and the
 * parsed numbers into *pPatchInfo. A failed read therefore leaves the record untouched, but the
 * final sanity check runs after the record has been filled. A missing "unique" key yields code 9;
 * any other failure yields code 7.
 */
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "progress.h"
#include "version.h"
#include "version_read.h"

namespace {

// Longest composed path of the patch's "VERSION".
constexpr size_t kPathMax = 511;

// Each size is a decimal KB count of at most this many characters.
constexpr size_t kSizeMax = 127;

// Pairs a key name with a member pointer, so the four size keys share one read loop and one store
// loop.
struct SizeKey {
    const char *szKey;
    const char *szMessage; // logged when the key is not read
    int64_t PATCH_VERSION_INFO::*field;
};

constexpr SizeKey kSizeKeys[] = {
    {"extractsize", "Fail to get patch size", &PATCH_VERSION_INFO::extractsize},
    {"packageextractsize", "Fail to get package size", &PATCH_VERSION_INFO::packageextractsize},
    {"indexdbextractsize", "Fail to get indexdb size", &PATCH_VERSION_INFO::indexdbextractsize},
    {"vexahdpackimgextractsize", "Fail to get vexahdpack size",
     &PATCH_VERSION_INFO::vexahdpackimgextractsize},
};

// The file must be there, regular (through symbolic links), readable by its owner and not empty.
bool IsUsableRecordFile(const std::string &path)
{
    // For example, a path of 512 characters is refused here, so it is treated as an unusable file.
    if (path.size() > kPathMax) {
        return false; // never read a shortened path: it names another file
    }
    // stat follows symbolic links, so a link to a regular, non-empty file is accepted.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) != 0 &&
           st.st_size != 0;
}

} // namespace

int UPDTGetPatchVersionInfo(const char *szDir, PATCH_VERSION_INFO *pPatchInfo, int32_t *pErrCode)
{
    if (szDir == nullptr || pPatchInfo == nullptr || pErrCode == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }

    const std::string path = updt::JoinPath(szDir, "VERSION");
    if (!IsUsableRecordFile(path)) {
        UPDT_LOG("the file [%s]", path.c_str());
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }

    char szUnique[kUPDTUniqueMax + 1] = {};
    // A result below 1 counts as a failure here, whether the key is absent or its read broke.
    if (updt::ReadKey(path, "unique", szUnique) < 1) {
        *pErrCode = kUPDTErrPatchUnique;
        return -1;
    }
    // Each buffer holds one character fewer than its size, plus the NUL: four digits for the major
    // and minor versions, sixteen for the build phase.
    char szMajor[5] = {};
    char szMinor[5] = {};
    char szBuildPhase[17] = {};
    if (updt::ReadKey(path, "majorversion", szMajor) < 1) {
        UPDT_LOG("Fail to read new major version");
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }
    if (updt::ReadKey(path, "minorversion", szMinor) < 1) {
        UPDT_LOG("Fail to read new minor version");
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }
    if (updt::ReadKey(path, "buildphase", szBuildPhase) < 1) {
        UPDT_LOG("Fail to read new build phase");
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }
    char szProductVersion[kUPDTProductVersionMax + 1] = {};
    if (int ret = updt::ReadKey(path, "productversion", szProductVersion); ret < 1) {
        // Only a broken read is worth a line; an absent product version stays empty.
        if (ret < 0) {
            UPDT_LOG("Fail to read new product version");
        }
        // Cleared so that a failed read never leaves partial text in the product version.
        szProductVersion[0] = '\0';
    }
    char szBuildNumber[9] = {};
    if (updt::ReadKey(path, "buildnumber", szBuildNumber) < 1) {
        UPDT_LOG("Fail to read new build number");
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }
    // The sizes are kept locally until every key has been read, so *pPatchInfo is not touched when
    // a later size key fails.
    int64_t sizes[std::size(kSizeKeys)] = {};
    for (size_t i = 0; i < std::size(kSizeKeys); ++i) {
        char szSize[kSizeMax + 1] = {};
        if (updt::ReadKey(path, kSizeKeys[i].szKey, szSize) < 1) {
            UPDT_LOG("%s", kSizeKeys[i].szMessage);
            *pErrCode = kUPDTErrPatchVersion;
            return -1;
        }
        sizes[i] = updt::ParseInt64(szSize);
    }

    // The copies below take the whole buffer, NUL included; these asserts stop them from
    // overrunning if a field's size ever changes.
    static_assert(sizeof pPatchInfo->unique == sizeof szUnique);
    static_assert(sizeof pPatchInfo->productversion == sizeof szProductVersion);
    std::memcpy(pPatchInfo->unique, szUnique, sizeof szUnique);
    std::memcpy(pPatchInfo->productversion, szProductVersion, sizeof szProductVersion);
    pPatchInfo->major = updt::ParseInt32(szMajor);
    pPatchInfo->minor = updt::ParseInt32(szMinor);
    pPatchInfo->buildphase = updt::ParseInt32(szBuildPhase);
    pPatchInfo->buildnumber = updt::ParseInt32(szBuildNumber);
    // For example, major 6 and minor 2 give 602.
    pPatchInfo->version = updt::VersionNumber(pPatchInfo->major, pPatchInfo->minor);
    for (size_t i = 0; i < std::size(kSizeKeys); ++i) {
        pPatchInfo->*(kSizeKeys[i].field) = sizes[i];
    }

    // A version of 99 or below means the major version parsed to 0 or less; for example, "0" and
    // "5" give 5. The record has already been written when this check refuses it.
    if (pPatchInfo->buildnumber == 0 || pPatchInfo->version <= 99) {
        UPDT_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(), szBuildNumber,
                 szMajor, szMinor);
        *pErrCode = kUPDTErrPatchVersion;
        return -1;
    }
    return 0;
}
