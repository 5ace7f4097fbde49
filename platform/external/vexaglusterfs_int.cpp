// Distributed-filesystem membership: the node's role and identifier as the filesystem package
// keeps them.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "platform_internal.h"

namespace {

constexpr char kGlusterConf[] = "/var/packages/Brickfarm/etc/vexagluster.conf";
constexpr char kRunConf[] = "/etc/vexainfo.conf";
constexpr int32_t kIdBufSize = 64;
constexpr int32_t kRoleMin = 1;
constexpr int32_t kRoleMax = 15;

// The node takes part only when the run-time switch says so.
bool NodeJoins()
{
    return VLIBCFileCheckKeyValue(kRunConf, "join_kxr_cms", "yes", 0) == 1;
}

} // namespace

int32_t GlusterConfValueGet(const char *szKey, char *szBuf, int32_t cbBuf)
{
    // The buffer is cleared with the caller's size below, so a missing buffer or a size that is not
    // positive is refused along with a missing key.
    if (szKey == nullptr || szBuf == nullptr || cbBuf <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad Parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (!VLIBCFileIsRegular(kGlusterConf)) {
        return 0;
    }
    memset(szBuf, 0, static_cast<size_t>(cbBuf));
    return VLIBCFileGetKeyValue(kGlusterConf, szKey, szBuf, cbBuf, 0);
}

int32_t GlusterConfRoleGet()
{
    char szRole[8] = {};
    int32_t ret = GlusterConfValueGet("role", szRole, sizeof(szRole));
    if (ret == 0 || ret == -1) {
        return ret;
    }
    // At most seven characters: the number cannot overflow a long.
    long role = strtol(szRole, nullptr, 10);
    return (role >= kRoleMin && role <= kRoleMax) ? static_cast<int32_t>(role) : 0;
}

int32_t GlusterRoleGet()
{
    if (!NodeJoins()) {
        return 0;
    }
    // A node without an identifier has no role in the filesystem.
    char szId[kIdBufSize];
    int32_t ret = GlusterConfValueGet("gluster_id", szId, sizeof(szId));
    if (ret == 0 || ret == -1) {
        return ret;
    }
    return GlusterConfRoleGet();
}

int32_t GlusterIdGet(char *szBuf, int32_t cbBuf)
{
    if (!NodeJoins()) {
        return 0;
    }
    int32_t ret = GlusterConfRoleGet();
    if (ret == 0 || ret == -1) {
        return ret;
    }
    if (szBuf == nullptr || cbBuf < kIdBufSize) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad Parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    return GlusterConfValueGet("gluster_id", szBuf, cbBuf);
}

int32_t GlusterRoleCheck(int32_t mask)
{
    int32_t role = GlusterRoleGet();
    if (role == 0 || role == -1) {
        return role;
    }
    return (role & mask) ? 1 : 0;
}

int32_t GlusterIsStorageNode()
{
    return GlusterRoleCheck(GLUSTER_ROLE_STORAGE);
}
