// Internal helpers of the key vault.
#pragma once

#include <sodium.h>
#include <sys/types.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform.h"
#include "vault.h"

namespace vexa::vault {

inline constexpr const char *kVaultDir = "/.system_info";
// Temporary name of a new vault file, in the vault's own directory so that rename(2) replaces it.
inline constexpr const char *kVaultTempTemplate = "/.system_info/Sone.9.XXXXXX";
inline constexpr const char *kCpuinfoPath = "/proc/cpuinfo";
// The serial, network and processor parts of a device key.
inline constexpr size_t kPartSize = 16;

static_assert(VEXA_PKI_VAULT_FILE_SIZE == VEXA_PKI_VAULT_CONTENT_SIZE + crypto_secretbox_MACBYTES);
static_assert(VEXA_PKI_VAULT_KEY_SIZE == crypto_secretbox_KEYBYTES);
static_assert(VEXA_PKI_VAULT_NONCE_SIZE == crypto_secretbox_NONCEBYTES);
static_assert(crypto_generichash_BYTES_MIN == 16 && crypto_generichash_BYTES_MAX == 64);

// Whether a part may be derived to this length (BLAKE2b's output range).
inline bool PartLengthValid(size_t cbOut)
{
    return cbOut >= crypto_generichash_BYTES_MIN && cbOut <= crypto_generichash_BYTES_MAX;
}

// Key material that is wiped when it leaves scope.
template <size_t N> struct SecretBytes {
    uint8_t data[N] = {};
    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { sodium_memzero(data, N); }
    static constexpr size_t size() { return N; }
};

// A streaming hash whose state (derived from key material) is wiped when it leaves scope.
struct HashState {
    crypto_generichash_state state;
    HashState() = default;
    HashState(const HashState &) = delete;
    HashState &operator=(const HashState &) = delete;
    ~HashState() { sodium_memzero(&state, sizeof state); }
    bool Init(size_t cbOut) { return crypto_generichash_init(&state, nullptr, 0, cbOut) == 0; }
    bool Update(const void *p, size_t cb)
    {
        return crypto_generichash_update(&state, static_cast<const unsigned char *>(p), cb) == 0;
    }
    bool Final(uint8_t *pOut, size_t cbOut) { return crypto_generichash_final(&state, pOut, cbOut) == 0; }
};

// Lines read with getline(3) into one buffer that is released at the end.
class LineReader {
  public:
    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(szLine_); }
    // The next line's length, line feed included, or -1 at the end.
    ssize_t Next(FILE *fp) { return getline(&szLine_, &cbCapacity_, fp); }
    const char *Line() const { return szLine_; }

  private:
    char *szLine_ = nullptr;
    size_t cbCapacity_ = 0;
};

struct FileClose {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// The network part from the address count's text and the address list: 1 when derived.
int MacPartFromStreams(FILE *fpCount, FILE *fpAddresses, uint8_t *pOut, size_t cbOut);
// The processor part from "/proc/cpuinfo"'s text and the hardware-capability word: 1 when derived.
int CpuPartFromStream(FILE *fpCpuinfo, uint32_t hwcap, uint8_t *pOut, size_t cbOut);
// The 16-byte hash of every line of "/proc/cpuinfo" that the legacy key is built on.
int CpuinfoHash(FILE *fpCpuinfo, uint8_t *pOut16);
// A 32-byte device key: the hash of the serial, network and processor parts, in that order.
int DeviceKeyCombine(const uint8_t *pSerial16, const uint8_t *pMac16, const uint8_t *pCpu16, uint8_t *pKey);
// The legacy device key (32 bytes): 1 when derived.
int LegacyKeyDerive(uint8_t *pKey);

// Seals the 496 content bytes into the 512 bytes of a vault file: 1 on success.
int VaultSeal(const uint8_t *pContent, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pSealed);
// Opens the 512 bytes of a vault file into 496 content bytes: 1 when authentic under the key.
int VaultUnseal(const uint8_t *pSealed, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pContent);

// Who reads the vault file: the legacy load reports each refusal, the check only read and close
// failures.
enum class VaultReader { kCheck, kLoad };
// Reads the vault file and opens it with the key and nonce into pContent (496 bytes): 1 on success.
int VaultFileRead(VaultReader reader, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pContent);
// Replaces the vault file with the 512 sealed bytes through a synced temporary file and rename(2),
// so a failure leaves the old vault in place: 1 on success.
int VaultFileReplace(const uint8_t *pSealed);

} // namespace vexa::vault
