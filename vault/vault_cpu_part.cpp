#include <sys/auxv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vault_internal.h"

namespace vexa::vault {
namespace {

// The lines that name the processor's model, not its features or speed.
constexpr const char *kCpuLabels[] = {"CPU implementer", "CPU architecture", "CPU variant", "CPU part",
                                      "CPU revision"};

} // namespace

int CpuPartFromStream(FILE *fpCpuinfo, uint32_t hwcap, uint8_t *pOut, size_t cbOut)
{
    if (pOut == nullptr || !PartLengthValid(cbOut))
        return 0;
    HashState hash;
    if (!hash.Init(cbOut))
        return 0;
    LineReader reader;
    ssize_t cbLine;
    while ((cbLine = reader.Next(fpCpuinfo)) >= 0) {
        // Each label found adds the whole line once, line feed included.
        for (const char *szLabel : kCpuLabels)
            if (std::strstr(reader.Line(), szLabel) != nullptr &&
                !hash.Update(reader.Line(), static_cast<size_t>(cbLine)))
                return 0;
    }
    // The word's 4 bytes in the device processor's little-endian order.
    const uint8_t word[4] = {static_cast<uint8_t>(hwcap), static_cast<uint8_t>(hwcap >> 8),
                             static_cast<uint8_t>(hwcap >> 16), static_cast<uint8_t>(hwcap >> 24)};
    if (!hash.Update(word, sizeof word) || !hash.Final(pOut, cbOut))
        return 0;
    return 1;
}

int CpuinfoHash(FILE *fpCpuinfo, uint8_t *pOut16)
{
    HashState hash;
    if (!hash.Init(kPartSize))
        return 0;
    LineReader reader;
    ssize_t cbLine;
    while ((cbLine = reader.Next(fpCpuinfo)) >= 0)
        if (!hash.Update(reader.Line(), static_cast<size_t>(cbLine)))
            return 0;
    return hash.Final(pOut16, kPartSize) ? 1 : 0;
}

} // namespace vexa::vault

int VexaPKIVaultCpuPart(uint8_t *pOut, size_t cbOut)
{
    if (pOut == nullptr || !vexa::vault::PartLengthValid(cbOut))
        return 0;
    vexa::vault::FilePtr cpuinfo(std::fopen(vexa::vault::kCpuinfoPath, "re"));
    if (!cpuinfo)
        return 0;
    errno = 0;
    unsigned long hwcap = getauxval(AT_HWCAP);
    if (hwcap == 0 && errno == ENOENT)
        return 0;
    // The device's entry is 32 bits wide.
    return vexa::vault::CpuPartFromStream(cpuinfo.get(), static_cast<uint32_t>(hwcap), pOut, cbOut);
}
