#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "post_actions.h"

int32_t UPDTTreeRemove(const char *szPath)
{
    const std::string path(szPath);
    const std::string dir = VLIBCPathDirPart(path);
    std::string pattern = dir + "/" + kszUpdtPrivatePrefix + "XXXXXX";
    std::vector<char> szAside(pattern.begin(), pattern.end());
    szAside.push_back('\0');
    if (mkdtemp(szAside.data()) == nullptr) {
        return -1;
    }
    // Taken from its name in one rename(2) first: a removal that is cut leaves what remains of it
    // only under the private name, which the next run removes.
    const std::string aside = szAside.data();
    const std::string moved = aside + "/" + path.substr(path.rfind('/') + 1);
    const bool fTaken = rename(szPath, moved.c_str()) == 0;
    const int saved = errno;
    const bool fRemoved = VLIBCExec("/bin/rm", "-rf", "--", aside.c_str()) == 0;
    errno = saved;
    return fTaken && fRemoved ? 0 : -1;
}
