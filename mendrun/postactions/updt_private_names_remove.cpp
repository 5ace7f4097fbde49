#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// szPrefix and the six characters mkdtemp or mkostemp put in.
bool HasPrivateForm(const char *szName, std::string_view prefix)
{
    return std::strncmp(szName, prefix.data(), prefix.size()) == 0 && std::strlen(szName) == prefix.size() + 6;
}

// A private directory of a move or a stand-in of a product's name (mkdtemp, mkostemp), a tree or
// file taken aside from its name (it keeps its own mode), or the checksum line's file before it
// took its name: only the run's own, told by the owner. On a volume others may write, another
// user's name that looks alike is his and stays; a name of his cannot be made root's.
bool IsLeftByARun(const char *szName, const struct stat &st)
{
    if (st.st_uid != geteuid()) {
        return false;
    }
    if (HasPrivateForm(szName, kszUpdtPrivatePrefix)) {
        return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    }
    return S_ISREG(st.st_mode) && HasPrivateForm(szName, kszUpdtChecksumTempPrefix) && st.st_nlink == 1 &&
           (st.st_mode & 022) == 0;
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
        VLIBDir pDir(opendir(szDir));
        const struct dirent *pEnt;
        while (pDir && (pEnt = readdir(pDir.get())) != nullptr) {
            struct stat st {};
            if (fstatat(dirfd(pDir.get()), pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                IsLeftByARun(pEnt->d_name, st)) {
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
