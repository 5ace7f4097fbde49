#include <string>

#include "core.h"
#include "post_actions.h"
#include "progress.h"
#include "take_aside.h"

int32_t UPDTTreeOrFileRemove(const char *szPath)
{
    // Taken from its name in one rename(2) first, to a private name in its own folder (no new
    // inode needed: a volume with none left still gives up an earlier product): a removal that is
    // cut leaves what remains of it only under the private name, which the next run removes.
    const std::string aside = UpdtTakeAside(szPath);
    if (aside.empty()) {
        return -1;
    }
    if (VLIBCExec("/bin/rm", "-rf", "--", aside.c_str()) != 0) {
        // The private name stays; the next run removes it.
        UPDT_LOG("remove %s fail [%m]", aside.c_str());
    }
    return 0;
}
