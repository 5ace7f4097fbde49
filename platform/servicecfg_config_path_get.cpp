#include <cstdio>
#include <cstring>

#include "platform_internal.h"

int32_t ServiceCfgConfigPathGet(ServiceCfgLayer layer, const char *szServ, char *szPath, int32_t cbPath)
{
    if (szServ == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szServ");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szPath == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szPath");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbPath <= 0) {
        VEXA_LOG_BAD_ARG("0 < cbPath");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A service name is one file name: anything that would lead the path out of the layer's
    // directory is refused.
    if (std::strchr(szServ, '/') != nullptr || std::strcmp(szServ, ".") == 0 ||
        std::strcmp(szServ, "..") == 0) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cb = static_cast<size_t>(cbPath);
    int len = -1;
    switch (layer) {
    case SERVICE_CFG_LAYER_BASE:
        len = std::snprintf(szPath, cb, "/usr/vexa/etc/vexaservice.d/%s.cfg", szServ);
        break;
    case SERVICE_CFG_LAYER_OVERRIDE:
        len = std::snprintf(szPath, cb, "/usr/vexa/etc/vexaservice.override/%s.cfg", szServ);
        break;
    case SERVICE_CFG_LAYER_RUNTIME:
        len = std::snprintf(szPath, cb, "/run/vexaservice/service/%s.cfg", szServ);
        break;
    default:
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A cut path would name another file: it is a failure, not a result.
    if (len < 0 || len >= cbPath) {
        VEXA_ERR(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
