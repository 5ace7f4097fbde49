#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ha_internal.h"

namespace {

int32_t StateBits(std::string_view state)
{
    struct Word {
        const char *sz;
        int32_t bit;
    };
    static const Word kWords[] = {
        {"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE}, {"OFFLINE", HA_CRM_OFFLINE},
        {"STANDBY", HA_CRM_STANDBY}, {"ONFAIL", HA_CRM_ONFAIL}, {"PENDING", HA_CRM_PENDING},
    };
    int32_t bits = 0;
    for (const Word &w : kWords) {
        if (state.find(w.sz) != std::string_view::npos) {
            bits |= w.bit;
        }
    }
    return bits;
}

// The status file as a read stream, or NULL with errno set. It lies in "/tmp/ha/", which anyone
// could have made first in world-writable /tmp: it is read only from root's own directory that
// nobody else may write (the resource locks' rule), and not through a link. When either is refused,
// szWhy says which and why; else it is left empty.
FILE *OpenNodeStatus(char *szWhy, size_t cbWhy)
{
    szWhy[0] = '\0';
    const int dir = VLIBCDirOpenTrusted("/tmp/ha");
    if (dir < 0) {
        const int err = errno;
        // Refused by the rule: not root's own, others may write it, a link, or not a directory.
        if (err == EPERM || err == ELOOP || err == ENOTDIR) {
            char szDir[VLIBC_TRUST_REASON_SIZE];
            std::snprintf(szWhy, cbWhy, "/tmp/ha is not a directory of root's that only root may write: %s",
                          VLIBCDirPathReason("/tmp/ha", szDir, sizeof szDir));
        }
        errno = err;
        return nullptr;
    }
    const int fd = openat(dir, "ha_node_status", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st {};
    if (fd < 0 && err == ELOOP && fstatat(dir, "ha_node_status", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        VLIBCFileStatReason(&st, VLIBC_TRUST_ROOT, szWhy, cbWhy);
    }
    close(dir);
    FILE *fp = nullptr;
    if (fd >= 0 && (fp = fdopen(fd, "r")) == nullptr) {
        err = errno;
        close(fd);
    }
    // The caller's message names the cause.
    errno = err;
    return fp;
}

} // namespace

int32_t HANodeGetCrmStatus(const char *hostname)
{
    // Host name -> bits of its last line; the file is the cluster package's and nothing of it is
    // trimmed: the name is all before the first ':', the state all after it.
    std::map<std::string, int32_t> table;
    char szWhy[2 * VLIBC_TRUST_REASON_SIZE];
    std::unique_ptr<FILE, decltype(&fclose)> fp(OpenNodeStatus(szWhy, sizeof szWhy), &fclose);
    if (!fp && szWhy[0] != '\0') {
        HA_ERR("Failed to open /tmp/ha/ha_node_status: %m (%s)", szWhy);
    } else if (!fp) {
        HA_ERR("Failed to open /tmp/ha/ha_node_status: %m");
    } else {
        char *pszLine = nullptr;
        size_t cbLine = 0;
        for (ssize_t cch; (cch = getline(&pszLine, &cbLine, fp.get())) >= 0;) {
            std::string_view line(pszLine, static_cast<size_t>(cch));
            if (!line.empty() && line.back() == '\n') {
                line.remove_suffix(1);
            }
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                table[std::string(line.substr(0, colon))] = StateBits(line.substr(colon + 1));
            }
        }
        std::free(pszLine);
    }
    if (!hostname) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    const auto it = table.find(hostname);
    return it == table.end() ? 0 : it->second;
}
