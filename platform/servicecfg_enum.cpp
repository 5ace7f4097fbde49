/*
 * Lists the full paths of the base service files. Every ".cfg" entry of the base directory is
 * validated: valid ones are appended to the caller's allocated list, and invalid ones are renamed
 * into the "error" subdirectory. A failed append stops the walk with -1 and leaves the paths
 * already appended in the list.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform_internal.h"

namespace {
constexpr const char *kBaseDir = "/usr/vexa/etc/vexaservice.d";
constexpr const char *kErrorDir = "/usr/vexa/etc/vexaservice.d/error";
constexpr int32_t kPathSize = 4096;

bool EndsWithCfg(const char *szName)
{
    const size_t len = std::strlen(szName);
    return len >= 4 && std::strcmp(szName + len - 4, ".cfg") == 0;
}

// Moves an invalid base file aside, so the services it would describe are not started from it.
void MoveToErrorDir(const char *szName, const char *szPath)
{
    // Once the directory exists mkdir fails with EEXIST; any failure is only logged, and the
    // rename is still tried.
    if (mkdir(kErrorDir, 0755) != 0) {
        const int err = errno;
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to mkdir [%s] errno=%d/%m", __FILE_NAME__, __LINE__,
                           kErrorDir, err);
    }
    char szTarget[kPathSize] = {};
    const int len = std::snprintf(szTarget, sizeof szTarget, "%s/%s", kErrorDir, szName);
    // A name too long for the target path leaves the file in place, without a log line.
    if (len < 0 || len >= kPathSize) {
        return;
    }
    if (rename(szPath, szTarget) != 0) {
        const int err = errno;
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to move file [%s] to [%s] errno=%d/%m", __FILE_NAME__,
                           __LINE__, szPath, szTarget, err);
    }
}
} // namespace

int32_t ServiceCfgEnum(VLIBSzList **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::SzList names(1024);
    if (names.Get() == nullptr || VLIBCFileEnumDir(kBaseDir, nullptr, names.Addr(), 0x80) < 0) {
        return -1;
    }

    for (int32_t i = 0; i < names.Get()->nItem; ++i) {
        const char *szName = VLIBCSzListGet(names.Get(), i);
        // Entries without the ending, such as a directory named "error", are passed over.
        if (szName == nullptr || !EndsWithCfg(szName)) {
            continue;
        }
        char szPath[kPathSize] = {};
        const int len = std::snprintf(szPath, sizeof szPath, "%s/%s", kBaseDir, szName);
        // A path too long for the buffer is skipped rather than cut.
        if (len < 0 || len >= kPathSize) {
            continue;
        }
        if (ServiceCfgValidate(szPath) != 0) {
            MoveToErrorDir(szName, szPath);
        } else if (VLIBCSzListAppend(ppList, szPath) < 0) {
            return -1;
        }
    }
    return 0;
}
