#include <dirent.h>
#include <unistd.h>

#include <cstring>

#include "boot_partition_internal.h"
#include "core.h"

namespace {

// "<name>." and six letters or digits, as mkstemp makes them.
bool IsPrivateCopyOf(const char *szEntry, const char *szName)
{
    const size_t cch = std::strlen(szName);
    if (std::strncmp(szEntry, szName, cch) != 0 || szEntry[cch] != '.' || std::strlen(szEntry) != cch + 7) {
        return false;
    }
    for (const char *p = szEntry + cch + 1; *p != '\0'; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) {
            return false;
        }
    }
    return true;
}

} // namespace

void VEXABootRemoveLeftCopies(const std::string &dir, const char *szName)
{
    VLIBDir pDir(opendir(dir.c_str()));
    const struct dirent *pEnt;
    while (pDir && (pEnt = readdir(pDir.get())) != nullptr) {
        if (IsPrivateCopyOf(pEnt->d_name, szName)) {
            (void)unlinkat(dirfd(pDir.get()), pEnt->d_name, 0);
        }
    }
}
