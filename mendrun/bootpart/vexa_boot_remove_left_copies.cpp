#include <dirent.h>
#include <unistd.h>

#include <string_view>

#include "boot_partition_internal.h"
#include "core.h"
#include "post_actions.h"

namespace {

// The six letters or digits mkostemp puts in.
constexpr size_t kcchSuffix = 6;

// The run's mark, szName, '.' and the six characters (VEXABootPrivateTemplate), exactly: a vfat
// partition shows the names in the case they were made in, and a name of another case or form is
// another tool's.
bool IsPrivateCopyOf(std::string_view entry, std::string_view name)
{
    const std::string_view mark = kszUpdtPrivatePrefix;
    if (entry.size() != mark.size() + name.size() + 1 + kcchSuffix || !entry.starts_with(mark) ||
        entry.substr(mark.size(), name.size()) != name || entry[mark.size() + name.size()] != '.') {
        return false;
    }
    for (const char c : entry.substr(entry.size() - kcchSuffix)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string VEXABootPrivateTemplate(const std::string &target)
{
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return dir + kszUpdtPrivatePrefix + target.substr(dir.size()) + ".XXXXXX";
}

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
