#include <string>

#include "core.h"
#include "fresh_name.h"
#include "post_actions.h"
#include "take_aside.h"

std::string UpdtTakeAside(const std::string &path)
{
    // Another name of the same form standing there is never replaced: another one is drawn. The
    // run never waits for the kernel's random bytes to get a tree off a product's name.
    return UPDTFreshNameTake(
        VLIBCPathDirPart(path) + "/" + kszUpdtPrivatePrefix, UpdtFreshRandom::kNeverWait,
        [&path](const std::string &aside) { return UPDTRenameNoReplace(path.c_str(), aside.c_str()); });
}
