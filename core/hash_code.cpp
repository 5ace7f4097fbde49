#include "text_internal.h"

int32_t VLIBCSzHashCode(const char *key, uint32_t nBucket)
{
    if (key == nullptr || nBucket == 0) {
        return -1;
    }
    // The sum of the key's little-endian 32-bit words, the last one padded with zero bytes; taken
    // byte by byte so the home bucket is the same on every host.
    uint32_t sum = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(key);
    for (size_t i = 0; bytes[i] != '\0'; ++i) {
        sum += static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    }
    return static_cast<int32_t>(sum % nBucket);
}
