#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "crm_internal.h"

using namespace hacrm;

namespace {

// The names of the nodes crm_resource --locate reports, or false when it failed.
bool LocateResource(const char *resourceId, std::set<std::string> &names)
{
    FILE *fp =
        VLIBCProcPopen(kCrmResource, "r", "--resource", resourceId, "--locate", static_cast<char *>(nullptr));
    if (!fp) {
        return false;
    }
    char *pszLine = nullptr;
    size_t cbLine = 0;
    while (getline(&pszLine, &cbLine, fp) >= 0) {
        const int32_t cch = VLIBCStrTrimSpace(pszLine, nullptr);
        if (cch < 1) {
            continue;
        }
        // "resource X is running on: nodeA ...": the name starts one character after the first ':'
        // (empty when that is the line's end) and ends at the next blank; a tab belongs to the name.
        // A ':' at the very end names nothing.
        const std::string_view line(pszLine, static_cast<size_t>(cch));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon + 2 > line.size()) {
            continue;
        }
        const std::string_view rest = line.substr(colon + 2);
        names.emplace(rest.substr(0, rest.find(' ')));
    }
    std::free(pszLine);
    const bool fReadFailed = std::ferror(fp) != 0;
    const int32_t status = VLIBCProcPclose(fp);
    if (fReadFailed || (status & 0x7F) != 0) {
        return false;
    }
    // 234: the resource is not running anywhere, an answer like any other.
    const int exitCode = WEXITSTATUS(status);
    return exitCode == 0 || exitCode == 234;
}

} // namespace

int32_t HACrmIsResourceOnNode(const char *hostname, const char *resourceId)
{
    if (!resourceId) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    if (HAIsClusterStackRunning() == 0) {
        return 0;
    }
    std::set<std::string> names;
    if (!LocateResource(resourceId, names)) {
        HA_ERR("Failed to get resource location of %s", resourceId);
        return 0;
    }
    if (!hostname) {
        return names.empty() ? 0 : 1;
    }
    return names.count(hostname) ? 1 : 0;
}

int32_t HACrmIsResourceRunning(const char *resourceId)
{
    return HACrmIsResourceOnNode(nullptr, resourceId);
}
