#include "vault_internal.h"

// The vault carries no handle: every call opens and closes the file itself.
int VexaPKIVaultOpen()
{
    return 1;
}
