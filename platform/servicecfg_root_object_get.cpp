/*
 * Loads a service's configuration from three layer files and merges them. The base layer must
 * exist and pass validation, while a missing or unparsable override or run-time file reads as an
 * empty object. ServiceCfgRootObjectGet merges the override layer and then the run-time layer onto
 * the base object, so a top-level member of the run-time layer wins over the others. Each returned
 * object carries one reference that the caller must put.
 */
#include <unistd.h>

#include <cstdio>

#include "platform_internal.h"

namespace {
constexpr int32_t kPathSize = 4095;
}

json_object *ServiceCfgLayerObjectGet(const char *szService, ServiceCfgLayer layer)
{
    if (szService == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szService");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    char szPath[kPathSize] = {};
    // Passing sizeof szPath makes a path of 4095 characters or more fail rather than be cut.
    if (ServiceCfgConfigPathGet(layer, szService, szPath, sizeof szPath) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Fail to get config for service [%s]", __FILE_NAME__, __LINE__,
                           szService);
        return nullptr;
    }
    // Where others can put names beside the file (the run-time layer lives under /run), only a
    // file of root's that only root may write is read, through the descriptor that was checked;
    // anything else there is as no file.
    const bool shared = VLIBCFileDirWritableByOthers(szPath) == 1;
    VLIBFd fdShared(shared ? VLIBCFileOpenTrusted(szPath, VLIBC_TRUST_ROOT) : -1);
    const bool regular = shared ? static_cast<bool>(fdShared) : VLIBCFileIsRegular(szPath) != 0;
    if (layer == SERVICE_CFG_LAYER_BASE && !regular) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d service config for service [%s] is not exist", __FILE_NAME__,
                           __LINE__, szService);
        return nullptr;
    }
    // A file that is not regular, or that json-c cannot parse, leaves pObj empty, and it becomes a
    // new empty object below.
    vexa::JsonPtr pObj(!regular ? nullptr
                       : shared ? json_object_from_fd(fdShared.get())
                                : json_object_from_file(szPath));
    if (!pObj) {
        pObj.reset(json_object_new_object());
        if (!pObj) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to create json object for service [%s]", __FILE_NAME__,
                               __LINE__, szService);
            return nullptr;
        }
    }
    if (layer == SERVICE_CFG_LAYER_BASE) {
        if (!json_object_is_type(pObj.get(), json_type_object)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Incorrect object format on service [%s]", __FILE_NAME__,
                               __LINE__, szService);
            return nullptr;
        }
        // A base file that does not parse has become an empty object here and fails now.
        if (ServiceCfgValidate(szPath) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to validate service file [%s]", __FILE_NAME__, __LINE__,
                               szPath);
            return nullptr;
        }
    } else if (!json_object_is_type(pObj.get(), json_type_object)) {
        VLIBCSyslogEscaped(LOG_ERR,
                           "%s:%d Incorrect object format on service [%s] type [%d] config, remove file [%s]",
                           __FILE_NAME__, __LINE__, szService, static_cast<int>(layer), szPath);
        (void)unlink(szPath);
        return nullptr;
    }
    return pObj.release();
}

json_object *ServiceCfgRootObjectGet(const char *szService)
{
    if (szService == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szService");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Without a valid base layer there is no configuration, whatever the other layers hold.
    vexa::JsonPtr pBase(ServiceCfgLayerObjectGet(szService, SERVICE_CFG_LAYER_BASE));
    if (!pBase) {
        return nullptr;
    }
    const vexa::JsonPtr pOverride(ServiceCfgLayerObjectGet(szService, SERVICE_CFG_LAYER_OVERRIDE));
    // A layer that came back NULL fails the merge's type check and is skipped.
    ServiceCfgObjectMerge(pOverride.get(), pBase.get());
    const vexa::JsonPtr pRuntime(ServiceCfgLayerObjectGet(szService, SERVICE_CFG_LAYER_RUNTIME));
    ServiceCfgObjectMerge(pRuntime.get(), pBase.get());
    return pBase.release();
}
