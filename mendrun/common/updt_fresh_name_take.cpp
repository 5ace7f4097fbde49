#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fresh_name.h"

namespace {

// The six characters mkdtemp and mkostemp would use; false when the kernel gives no random bytes
// and `random` asks for its bytes only.
bool RandomSuffix(UpdtFreshRandom random, std::string *pSuffix)
{
    static constexpr char kszChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6] = {};
    const unsigned int flags = random == UpdtFreshRandom::kNeverWait ? GRND_NONBLOCK : 0;
    if (getrandom(bytes, sizeof bytes, flags) != static_cast<ssize_t>(sizeof bytes)) {
        if (random == UpdtFreshRandom::kKernelOnly) {
            return false;
        }
        // Other ones each time: a name that is taken is only drawn again.
        static uint32_t seed = static_cast<uint32_t>(getpid());
        for (uint8_t &b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
    }
    pSuffix->clear();
    for (const uint8_t b : bytes) {
        *pSuffix += kszChars[b % (sizeof kszChars - 1)];
    }
    return true;
}

} // namespace

std::string UPDTFreshNameTake(const std::string &stem, UpdtFreshRandom random,
                              const std::function<bool(const std::string &)> &take)
{
    std::string suffix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!RandomSuffix(random, &suffix)) {
            return {};
        }
        const std::string name = stem + suffix;
        if (take(name)) {
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}
