/*
 * Derives the current device key and the nonce, seals the VEXA_PKI_VAULT_CONTENT_SIZE content
 * bytes and hands the sealed bytes to VaultFileReplace.
 */
#include "vault_internal.h"

int VexaPKIVaultFlush(const uint8_t *pContent, size_t cbContent)
{
    using namespace vexa::vault;
    if (pContent == nullptr || cbContent != VEXA_PKI_VAULT_CONTENT_SIZE)
        return 0;
    uint8_t sealed[VEXA_PKI_VAULT_FILE_SIZE];
    {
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
        if (!VaultSeal(pContent, key.data, nonce, sealed)) {
            syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
            return 0;
        }
    }
    return VaultFileReplace(sealed);
}
