#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform_internal.h"

namespace {

// The archive, payloads, list and signature travel their own ways; only the other files of a
// patch are listed.
constexpr char kszSkipped[][kcbVexaPatchFileSlot] = {
    "hda1.tgz", "indexdb.txz", "vexahdpack_img.txz", "checksum.vexa", "Quenmark.sig", "RedBoot.msys",
};

bool IsRegularEntry(DIR *pDir, const struct dirent *pEnt)
{
    if (pEnt->d_type != DT_UNKNOWN) {
        return pEnt->d_type == DT_REG;
    }
    // Some file systems do not report the type in the entry: ask for it, links not followed.
    struct stat st {};
    return fstatat(dirfd(pDir), pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool IsSkipped(const char *szName)
{
    for (const auto &szSkip : kszSkipped) {
        if (std::strcmp(szName, szSkip) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t VEXASystemPatchFileGet(const char *szDir, char (*rgszPathInfo)[kcbVexaPatchFileSlot],
                               int32_t cbPathInfo, int32_t *pCount)
{
    if (szDir == nullptr || rgszPathInfo == nullptr || cbPathInfo <= 0 || pCount == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d parameter cannot be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    VLIBDir dir(opendir(szDir));
    if (!dir) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d failed to open %s directory", __FILE_NAME__, __LINE__, szDir);
        return -EIO;
    }
    *pCount = 0;
    const struct dirent *pEnt;
    while ((pEnt = readdir(dir.get())) != nullptr) {
        if (!IsRegularEntry(dir.get(), pEnt) || IsSkipped(pEnt->d_name)) {
            continue;
        }
        // A whole slot must fit, whatever the array's size is a multiple of.
        if ((int64_t{*pCount} + 1) * kcbVexaPatchFileSlot > cbPathInfo) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d not enough space for rgszPathInfo[][]", __FILE_NAME__,
                               __LINE__);
            return -E2BIG;
        }
        // A cut name would name another file, or none: the listing fails rather than lie.
        if (std::strlen(pEnt->d_name) >= kcbVexaPatchFileSlot) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d file name too long for rgszPathInfo[][]: %s", __FILE_NAME__,
                               __LINE__, pEnt->d_name);
            return -ENAMETOOLONG;
        }
        std::memcpy(rgszPathInfo[*pCount], pEnt->d_name, std::strlen(pEnt->d_name) + 1);
        ++*pCount;
    }
    return 0;
}
