#include "vault_internal.h"

int VexaPKIVaultCheck()
{
    using namespace vexa::vault;
    SecretBytes<VEXA_PKI_VAULT_KEY_SIZE> key;
    if (!VexaPKIVaultKeyDerive(key.data)) {
        syslog(LOG_ERR, "fail to get key");
        return 0;
    }
    uint8_t nonce[VEXA_PKI_VAULT_NONCE_SIZE];
    if (!VexaPKIVaultNonceGet(nonce, sizeof nonce)) {
        syslog(LOG_ERR, "fail to get nonce");
        return 0;
    }
    // Only whether the vault opens matters here; its content is wiped unread.
    SecretBytes<VEXA_PKI_VAULT_CONTENT_SIZE> content;
    return VaultFileRead(VaultReader::kCheck, key.data, nonce, content.data);
}
