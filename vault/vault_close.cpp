#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vault_internal.h"

// A missing vault is no failure here: there is nothing to protect.
int VexaPKIVaultClose()
{
    if (chown(VEXA_PKI_VAULT_PATH, 0, 0) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "unable to chown the Vault");
    if (chmod(VEXA_PKI_VAULT_PATH, S_IRUSR) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "unable to chmod the Vault");
    return 1;
}
