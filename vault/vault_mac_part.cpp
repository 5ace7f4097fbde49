/*
 * Derives the network part from two texts: a count of addresses and one line per address. The
 * addresses are parsed into a guarded buffer of six bytes each, and the packed bytes, not the
 * text, are hashed with BLAKE2b to the requested length.
 */
#include <sodium.h>

#include <cstring>

#include "vault_internal.h"

namespace vexa::vault {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One address line: exactly twelve hexadecimal digits and a line feed.
bool ParseAddressLine(const char *szLine, size_t cbLine, uint8_t *pAddress)
{
    // Example: "001132aabbcc\n" is 13 bytes and gives 00 11 32 aa bb cc; upper-case digits are
    // also accepted. A line without its line feed, such as a last line that does not end in one,
    // is refused.
    if (cbLine != 13 || szLine[12] != '\n')
        return false;
    for (size_t i = 0; i < 6; ++i) {
        int hi = HexDigit(szLine[2 * i]), lo = HexDigit(szLine[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        pAddress[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The addresses live in guarded memory from sodium_malloc, wiped and released on every path.
struct SodiumFree {
    size_t cb;
    void operator()(uint8_t *p) const
    {
        sodium_memzero(p, cb);
        sodium_free(p);
    }
};

} // namespace

int MacPartFromStreams(FILE *fpCount, FILE *fpAddresses, uint8_t *pOut, size_t cbOut)
{
    if (pOut == nullptr || !PartLengthValid(cbOut))
        return 0;
    unsigned int count = 0;
    if (std::fscanf(fpCount, "%u", &count) != 1)
        count = 0;
    // The bounds limit the allocation to at most 65535 × 6 bytes; a missing or unparsable count
    // reads as zero and is refused.
    if (count < 1 || count > 65535)
        return 0;
    const size_t cbAddresses = static_cast<size_t>(count) * 6;
    std::unique_ptr<uint8_t, SodiumFree> addresses(static_cast<uint8_t *>(sodium_malloc(cbAddresses)),
                                                   SodiumFree{cbAddresses});
    if (!addresses)
        return 0;
    LineReader reader;
    // Exactly count lines are read, so any lines past the count are ignored and a shorter list
    // refuses the part.
    for (unsigned int stored = 0; stored < count; ++stored) {
        ssize_t cbLine = reader.Next(fpAddresses);
        if (cbLine < 0 ||
            !ParseAddressLine(reader.Line(), static_cast<size_t>(cbLine), addresses.get() + stored * 6))
            return 0;
    }
    return crypto_generichash(pOut, cbOut, addresses.get(), cbAddresses, nullptr, 0) == 0 ? 1 : 0;
}

} // namespace vexa::vault

int VexaPKIVaultMacPart(uint8_t *pOut, size_t cbOut)
{
    if (pOut == nullptr || !vexa::vault::PartLengthValid(cbOut))
        return 0;
    vexa::vault::FilePtr count(std::fopen(VEXA_PROC_INTERNAL_NETIF_NUM, "re"));
    if (!count)
        return 0;
    vexa::vault::FilePtr addresses(std::fopen(VEXA_PROC_MAC_ADDRESSES, "re"));
    if (!addresses)
        return 0;
    return vexa::vault::MacPartFromStreams(count.get(), addresses.get(), pOut, cbOut);
}
