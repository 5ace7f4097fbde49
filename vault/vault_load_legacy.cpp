/*
 * Opens a vault sealed under the older scheme: the legacy key, built on the whole processor
 * description, is used with the same nonce as the current scheme, and each refusal is logged.
 */
#include "vault_internal.h"

int VexaPKIVaultLoadLegacy(uint8_t *pContent, size_t cbContent)
{
    using namespace vexa::vault;
    if (pContent == nullptr || cbContent != VEXA_PKI_VAULT_CONTENT_SIZE)
        return 0;
    SecretBytes<VEXA_PKI_VAULT_KEY_SIZE> key;
    if (!LegacyKeyDerive(key.data)) {
        syslog(LOG_ERR, "fail to get legacy key");
        return 0;
    }
    uint8_t nonce[VEXA_PKI_VAULT_NONCE_SIZE];
    if (!VexaPKIVaultNonceGet(nonce, sizeof nonce)) {
        syslog(LOG_ERR, "fail to get nonce");
        return 0;
    }
    return VaultFileRead(VaultReader::kLoad, key.data, nonce, pContent);
}
