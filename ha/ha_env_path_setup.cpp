#include <algorithm>
#include <cstdlib>
#include <string>

#include "ha_internal.h"

namespace {

// The search path without empty elements: an empty one stands for the working directory, which
// must never decide which tool root runs.
std::string WithoutEmptyElements(const std::string &path)
{
    std::string out;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            if (!out.empty()) {
                out += ':';
            }
            out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

int32_t HAEnvPathSetup(void)
{
    const char *szOld = std::getenv("PATH");
    std::string path = szOld ? szOld : "";
    // A plain substring test: the package's usr/bin directory already holds "/usr/bin:", so the
    // system's own is then not put in front a second time.
    for (const char *szDir :
         {"/var/packages/Twinhold/target/sbin:", "/var/packages/Twinhold/target/usr/bin:", "/usr/bin:"}) {
        if (path.find(szDir) == std::string::npos) {
            path.insert(0, szDir);
        }
    }
    if (path.find(":/usr/local/bin") == std::string::npos) {
        path += ":/usr/local/bin";
    }
    if (setenv("PATH", WithoutEmptyElements(path).c_str(), 1) != 0) {
        HA_ERR("%s", std::strerror(errno));
        return -1;
    }
    if (setenv("OCF_ROOT", "/var/packages/Twinhold/target/lib/ocf/", 1) != 0) {
        HA_ERR("%s", std::strerror(errno));
        return -1;
    }
    return 0;
}
