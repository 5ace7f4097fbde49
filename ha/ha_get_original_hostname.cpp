#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ha_internal.h"

namespace {
constexpr char kszOriginalTmp[] = "/tmp/.ha.hostname.original";
constexpr char kszOriginalVar[] = "/var/lib/ha/ha.hostname.original";
} // namespace

int HAGetOriginalHostname(char *name)
{
    if (name == nullptr) {
        HA_ERR("Bad parameter.");
        return -1;
    }
    // The copy under /tmp is the current one; the one under /var/lib survives a reboot. The name
    // decides which configured host this node is, and anyone may put a file into /tmp: the copy there
    // counts only as root's own file (not a link, nobody else may write it, one name), and any
    // other counts as absent.
    FILE *fp = VLIBCFileStreamTrusted(kszOriginalTmp, VLIBC_TRUST_ROOT);
    if (fp == nullptr) {
        fp = std::fopen(kszOriginalVar, "re");
    }
    if (fp != nullptr) {
        char szLine[HA_HOSTNAME_SIZE] = {};
        bool fRead = std::fgets(szLine, sizeof(szLine), fp) != nullptr;
        std::fclose(fp);
        // The files are written with a line ending; a host name never holds one, and keeping it
        // would make the name differ from the configured host names.
        szLine[std::strcspn(szLine, "\n")] = '\0';
        if (fRead && szLine[0] != '\0') {
            std::snprintf(name, HA_HOSTNAME_SIZE, "%s", szLine);
            return 1;
        }
    }
    int ret = HANetLnxGetHostname(name);
    if (ret == 1) {
        return 1;
    }
    const char *szFile = VLIBCErrGetFile();
    HA_ERR("Failed to get hostname.[0x%04X %s:%d]", VLIBCErrGet(), szFile ? szFile : "", VLIBCErrGetLine());
    return ret;
}
