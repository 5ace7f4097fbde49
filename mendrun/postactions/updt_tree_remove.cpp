#include <cstdio>
#include <string>

#include "core.h"
#include "post_actions.h"
#include "private_dir.h"

int32_t UPDTTreeRemove(const char *szPath)
{
    const std::string path(szPath);
    const UpdtPrivateDir aside(VLIBCPathDirPart(path));
    if (!aside.Made()) {
        return -1;
    }
    // Taken from its name in one rename(2) first: a removal that is cut leaves what remains of it
    // only under the private name, which the next run removes. The private directory goes with
    // what it holds when `aside` does.
    const std::string moved = aside.Path() + "/" + path.substr(path.rfind('/') + 1);
    return std::rename(szPath, moved.c_str()) == 0 ? 0 : -1;
}
