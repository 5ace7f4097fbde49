// Whether a volume serves as a brick of the distributed filesystem on this node.
#include <syslog.h>

#include "platform_internal.h"

namespace {
constexpr int32_t kListSize = 1024;
}

int32_t VolumeIsUsedByGlusterfs(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad Parameter.", __FILE_NAME__, __LINE__);
        return -1;
    }
    int32_t storage = GlusterIsStorageNode();
    if (storage < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to check storage node of glusterservice.", __FILE_NAME__,
                           __LINE__);
        return storage;
    }
    if (storage == 0) {
        return 0;
    }
    VOLUME_MOUNT_PATH_INFO mountInfo{};
    if (VolumeMountPathParse(szPath, &mountInfo) < 0) {
        return -1;
    }
    // Bricks live on internal volumes, and on "/volumeX" volumes of dual-head models.
    if (mountInfo.pathType != VOLUME_PATH_VOLUME &&
        !(mountInfo.pathType == VOLUME_PATH_VOLUMEX && VLIBCConfSupportDualHead())) {
        return 0;
    }
    vexa::SzList entries(kListSize);
    if (entries.Get() == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to alloc list.", __FILE_NAME__, __LINE__);
        return -1;
    }
    int32_t nEntries = VLIBCFileEnumDir(mountInfo.szMountPath, "@brick", entries.Addr(), 0);
    return nEntries >= 1 ? 1 : nEntries;
}
