#include <cstring>

#include "vault_internal.h"

int VexaPKIVaultSerialHash(uint8_t *pOut, size_t cbOut)
{
    if (pOut == nullptr)
        return 0;
    vexa::vault::SecretBytes<VEXA_SERIAL_BUFFER_SIZE> serial;
    char *szSerial = reinterpret_cast<char *>(serial.data);
    if (DeviceSerialNumberGet(szSerial, VEXA_SERIAL_BUFFER_SIZE) == -1)
        return 0;
    size_t cbSerial = strnlen(szSerial, VEXA_SERIAL_BUFFER_SIZE);
    return crypto_generichash(pOut, cbOut, serial.data, cbSerial, nullptr, 0) == 0 ? 1 : 0;
}

int VexaPKIVaultSerialPart(uint8_t *pOut, size_t cbOut)
{
    if (!vexa::vault::PartLengthValid(cbOut))
        return 0;
    return VexaPKIVaultSerialHash(pOut, cbOut);
}

// The nonce is the serial hash taken to the nonce's length: it is never stored, so a device finds
// it again from its serial number alone.
int VexaPKIVaultNonceGet(uint8_t *pOut, size_t cbOut)
{
    return VexaPKIVaultSerialPart(pOut, cbOut);
}
