#include "ha_internal.h"

int32_t HAIsBinding(void)
{
    // Any user may leave a file in /tmp: only root's own marker and status file say a binding is
    // under way.
    if (VLIBCFileIsTrusted("/tmp/.ha_passive_is_binding", VLIBC_TRUST_ROOT) == 1) {
        return 1;
    }
    // The look at the status file only spares the progress reader's message when there is none: what
    // the reader believes it judges again on the very open it reads.
    int32_t progress = 0;
    if (VLIBCFileIsTrusted("/tmp/.ha.status", VLIBC_TRUST_ROOT) == 1 &&
        HAGetBindingProgress(&progress) == 0 && progress != HA_BINDING_DONE) {
        return 1;
    }
    return 0;
}
