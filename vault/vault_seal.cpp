/*
 * Seals and unseals the fixed-size vault block with libsodium secretbox, turning libsodium's 0
 * success into 1 and any failure into 0.
 */
#include "vault_internal.h"

namespace vexa::vault {

int VaultSeal(const uint8_t *pContent, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pSealed)
{
    return crypto_secretbox_easy(pSealed, pContent, VEXA_PKI_VAULT_CONTENT_SIZE, pNonce, pKey) == 0 ? 1 : 0;
}

int VaultUnseal(const uint8_t *pSealed, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pContent)
{
    // Opening fails, returning 0, when the authentication tag does not verify under this key and
    // nonce.
    return crypto_secretbox_open_easy(pContent, pSealed, VEXA_PKI_VAULT_FILE_SIZE, pNonce, pKey) == 0 ? 1 : 0;
}

} // namespace vexa::vault
