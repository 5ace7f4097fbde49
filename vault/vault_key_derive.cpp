/*
 * Builds the current device key by hashing the serial, network and processor parts, 16 bytes each
 * and in that order, into one VEXA_PKI_VAULT_KEY_SIZE BLAKE2b digest.
 */
#include "vault_internal.h"

namespace vexa::vault {

int DeviceKeyCombine(const uint8_t *pSerial16, const uint8_t *pMac16, const uint8_t *pCpu16, uint8_t *pKey)
{
    HashState hash;
    if (!hash.Init(VEXA_PKI_VAULT_KEY_SIZE) || !hash.Update(pSerial16, kPartSize) ||
        !hash.Update(pMac16, kPartSize) || !hash.Update(pCpu16, kPartSize))
        return 0;
    return hash.Final(pKey, VEXA_PKI_VAULT_KEY_SIZE) ? 1 : 0;
}

} // namespace vexa::vault

int VexaPKIVaultKeyDerive(uint8_t *pKey)
{
    using namespace vexa::vault;
    if (pKey == nullptr)
        return 0;
    SecretBytes<kPartSize> serial, mac, cpu;
    // If any part cannot be derived, no key is produced; the parts are wiped when they leave
    // scope.
    if (!VexaPKIVaultSerialPart(serial.data, kPartSize) || !VexaPKIVaultMacPart(mac.data, kPartSize) ||
        !VexaPKIVaultCpuPart(cpu.data, kPartSize))
        return 0;
    return DeviceKeyCombine(serial.data, mac.data, cpu.data, pKey);
}
