#include "vault_internal.h"

namespace vexa::vault {

// The older scheme hashed the whole processor description, features and speed included.
int LegacyKeyDerive(uint8_t *pKey)
{
    SecretBytes<kPartSize> serial, mac, cpu;
    if (!VexaPKIVaultSerialPart(serial.data, kPartSize) || !VexaPKIVaultMacPart(mac.data, kPartSize))
        return 0;
    FilePtr cpuinfo(std::fopen(kCpuinfoPath, "re"));
    if (!cpuinfo || !CpuinfoHash(cpuinfo.get(), cpu.data))
        return 0;
    return DeviceKeyCombine(serial.data, mac.data, cpu.data, pKey);
}

} // namespace vexa::vault
