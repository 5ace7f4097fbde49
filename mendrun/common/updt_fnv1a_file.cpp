/*
 * Folds each byte read from fd, from its current offset, into the FNV-1a hash *pHash and adds
 * their count to *pcb.
 */
#include <unistd.h>

#include <cstdint>

#include "fnv1a.h"

bool UPDTFnv1aFile(int fd, uint64_t *pHash, uint64_t *pcb)
{
    uint64_t hash = *pHash;
    unsigned char buf[16384];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            hash = UPDTFnv1aByte(hash, buf[i]);
        }
        *pcb += static_cast<uint64_t>(n);
    }
    *pHash = hash;
    // False on a read error; the bytes read before it stay hashed and counted.
    return n == 0;
}
