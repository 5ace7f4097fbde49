#include <cstdlib>
#include <string>

#include "ha_internal.h"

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
    if (setenv("PATH", path.c_str(), 1) != 0) {
        HA_ERR("%s", std::strerror(errno));
        return -1;
    }
    if (setenv("OCF_ROOT", "/var/packages/Twinhold/target/lib/ocf/", 1) != 0) {
        HA_ERR("%s", std::strerror(errno));
        return -1;
    }
    return 0;
}
