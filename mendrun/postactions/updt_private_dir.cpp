/*
 * Makes a uniquely named private directory under a given directory when the object is built, and
 * removes it, with anything left inside, when the object is destroyed.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core.h"
#include "post_actions.h"
#include "private_dir.h"
#include "progress.h"

UpdtPrivateDir::UpdtPrivateDir(std::string_view dir)
{
    std::string pattern = std::string(dir) + "/" + kszUpdtPrivatePrefix + "XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it gets a writable, NUL-terminated copy.
    std::vector<char> sz(pattern.begin(), pattern.end());
    sz.push_back('\0');
    if (mkdtemp(sz.data()) != nullptr) {
        // On failure path_ stays empty, and the destructor then removes nothing.
        path_ = sz.data();
    }
}

UpdtPrivateDir::~UpdtPrivateDir()
{
    // rmdir succeeds only on an empty directory; rm -rf takes one that still holds files.
    if (!path_.empty() && rmdir(path_.c_str()) != 0 && VLIBCExec("/bin/rm", "-rf", "--", path_.c_str()) != 0) {
        // The private name stays; the next run removes it.
        UPDT_LOG("remove %s fail [%m]", path_.c_str());
    }
}
