#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

struct DirCloser {
    void operator()(DIR *pDir) const { closedir(pDir); }
};

// ".mendrun." and the six characters mkdtemp puts in.
bool IsPrivateName(const char *szName)
{
    const size_t cchPrefix = sizeof kszUpdtPrivatePrefix - 1;
    return std::strncmp(szName, kszUpdtPrivatePrefix, cchPrefix) == 0 && std::strlen(szName) == cchPrefix + 6;
}

} // namespace

void UPDTPrivateNamesRemove(const char *szDir)
{
    // Where others may rename names, what is checked here is not what rm would meet.
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(szDir, szWhy, sizeof szWhy) == 1) {
        return;
    }
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, DirCloser> pDir(opendir(szDir));
        const struct dirent *pEnt;
        while (pDir && (pEnt = readdir(pDir.get())) != nullptr) {
            struct stat st {};
            // Only a real directory of the run's own (mkdtemp made it so): on a volume others may
            // write, another user's name that looks alike is his and stays.
            if (IsPrivateName(pEnt->d_name) &&
                fstatat(dirfd(pDir.get()), pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
                names.push_back(pEnt->d_name);
            }
        }
    }
    for (const std::string &name : names) {
        const std::string path = std::string(szDir) + "/" + name;
        if (VLIBCExec("/bin/rm", "-rf", "--", path.c_str()) != 0) {
            UPDT_LOG("remove %s fail [%m]", path.c_str());
        } else {
            UPDT_LOG("removed %s, left by an interrupted run", path.c_str());
        }
    }
}
