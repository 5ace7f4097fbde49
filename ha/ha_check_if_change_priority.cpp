#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ha_internal.h"

namespace {
// The storage request handlers of the web interface, by the start of their command line.
constexpr char kszStorageCgi[] = "vexascgi_VEXA.Storage.CGI.";
constexpr char kszCoreStorage[] = "vexascgi_VEXA.Core.Storage.";

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
} // namespace

int HACheckIfChangePriority(void)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "/proc/%d/cmdline", static_cast<int>(getpid()));
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(szPath, "re"));
    if (!fp) {
        HA_ERR("Failed to open %s", szPath);
        return 0;
    }
    char szCmdline[1024] = {};
    if (std::fgets(szCmdline, sizeof(szCmdline), fp.get()) == nullptr) {
        HA_ERR("Failed to get cmdline");
        return 0;
    }
    // The arguments are separated by NULs, so the comparison never reaches past the first one.
    if (std::strncmp(szCmdline, kszStorageCgi, sizeof(kszStorageCgi) - 1) == 0 ||
        std::strncmp(szCmdline, kszCoreStorage, sizeof(kszCoreStorage) - 1) == 0) {
        return 1;
    }
    return 0;
}
