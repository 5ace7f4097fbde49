// FNV-1a (64 bits): the hash the patch's fingerprint and the boot partition's backup list write.
// Both are compared with what an earlier run wrote, so its constants and byte order never change.
#pragma once

#include <cstdint>

inline constexpr uint64_t kUpdtFnv1aBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kUpdtFnv1aPrime = 0x100000001b3ull;

// One byte folded into the hash.
inline constexpr uint64_t UPDTFnv1aByte(uint64_t hash, unsigned char byte)
{
    return (hash ^ byte) * kUpdtFnv1aPrime;
}

// Folds every byte read from fd, from where it stands to its end, into *pHash, and adds their count
// to *pcb. True at the end; false when a read fails (the bytes read before it are folded in).
bool UPDTFnv1aFile(int fd, uint64_t *pHash, uint64_t *pcb);
