/*
 * Lists service names. ServiceCfgEnum gives the full paths of the valid base files, and each
 * path's last component, minus its four-character ".cfg" ending, is appended to the caller's
 * already allocated list.
 */
#include <cstring>
#include <string>

#include "platform_internal.h"

int32_t ServiceEnum(VLIBSzList **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::SzList paths(512);
    if (paths.Get() == nullptr || ServiceCfgEnum(paths.Addr()) != 0) {
        return -1;
    }
    for (int32_t i = 0; i < paths.Get()->nItem; ++i) {
        const char *szPath = VLIBCSzListGet(paths.Get(), i);
        if (szPath == nullptr) {
            continue;
        }
        // The service's name is its file's name without ".cfg", which the enumeration ensured.
        const char *szSlash = std::strrchr(szPath, '/');
        const std::string name(szSlash != nullptr ? szSlash + 1 : szPath);
        // "/usr/vexa/etc/vexaservice.d/nfs.cfg" gives "nfs".
        if (VLIBCSzListAppend(ppList, name.substr(0, name.size() - 4).c_str()) < 0) {
            return -1;
        }
    }
    return 0;
}
