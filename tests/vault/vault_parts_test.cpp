// The vault's derivations and its sealed format on buffers and in-memory streams, against known
// answers computed outside the vault library: the device files they are read from are covered by
// the sandbox tests.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../vault/vault_internal.h"
#include "vault_vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vexa::vault::FilePtr;

class VaultParts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// A read-only stream over a copy of the text (fmemopen needs the bytes to outlive it).
struct TextStream {
    std::string text;
    FilePtr fp;
    explicit TextStream(std::string t) : text(std::move(t))
    {
        fp.reset(fmemopen(text.empty() ? nullptr : text.data(), text.empty() ? 1 : text.size(), "r"));
    }
    FILE *get() const { return fp.get(); }
};

struct MacCase {
    const char *name;
    std::string count;
    std::string addresses;
    bool ok;
    const char *expectedHex; // the network part when ok
};

TEST_F(VaultParts, NetworkPartHashesTheListedAddresses)
{
    const MacCase cases[] = {
        // The bytes 00 11 32 aa bb cc 00 11 32 aa bb cd, whatever the digits' case.
        {"two addresses", "2\n", "001132aabbcc\n001132AABBCD\n", true, kMacPartHex},
        // The bytes 00 11 32 aa bb cc.
        {"count stops the reading", "1", "001132aabbcc\nnot an address\n", true,
         "4b86a56d5f26b52b5448823275937cde"},
        {"count zero", "0\n", "001132aabbcc\n", false, nullptr},
        {"count unreadable", "two\n", "001132aabbcc\n", false, nullptr},
        {"count above 65535", "65536\n", "001132aabbcc\n", false, nullptr},
        {"count negative", "-1\n", "001132aabbcc\n", false, nullptr},
        {"fewer lines than the count", "3\n", "001132aabbcc\n001132aabbcd\n", false, nullptr},
        {"trailing blank", "1\n", "001132aabbcc \n", false, nullptr},
        {"last line without line feed", "1\n", "001132aabbcc", false, nullptr},
        {"short line", "1\n", "001132aabbc\n", false, nullptr},
        {"not hexadecimal", "1\n", "001132aabbcg\n", false, nullptr},
        {"sign inside", "1\n", "+01132aabbcc\n", false, nullptr},
        {"empty list", "1\n", "", false, nullptr},
    };
    for (const MacCase &c : cases) {
        TextStream count(c.count), addresses(c.addresses);
        uint8_t out[16] = {};
        int rc = vexa::vault::MacPartFromStreams(count.get(), addresses.get(), out, sizeof out);
        EXPECT_EQ(rc, c.ok ? 1 : 0) << c.name;
        if (c.ok) {
            EXPECT_EQ(ToHex(out, sizeof out), c.expectedHex) << c.name;
        }
    }
}

TEST_F(VaultParts, PartLengthsAreBoundedByTheHash)
{
    for (size_t cb : {size_t{15}, size_t{65}, size_t{0}}) {
        TextStream count("1\n"), addresses("001132aabbcc\n"), cpuinfo("CPU part\t: 0xc07\n");
        uint8_t out[80];
        EXPECT_EQ(vexa::vault::MacPartFromStreams(count.get(), addresses.get(), out, cb), 0) << cb;
        EXPECT_EQ(vexa::vault::CpuPartFromStream(cpuinfo.get(), 1, out, cb), 0) << cb;
    }
    for (size_t cb : {size_t{16}, size_t{24}, size_t{64}}) {
        TextStream count("1\n"), addresses("001132aabbcc\n"), cpuinfo("CPU part\t: 0xc07\n");
        uint8_t out[64];
        EXPECT_EQ(vexa::vault::MacPartFromStreams(count.get(), addresses.get(), out, cb), 1) << cb;
        EXPECT_EQ(vexa::vault::CpuPartFromStream(cpuinfo.get(), 1, out, cb), 1) << cb;
    }
}

constexpr const char *kArmadaCpuinfo = "processor\t: 0\n"
                                       "model name\t: ARMv7 Processor rev 1 (v7l)\n"
                                       "BogoMIPS\t: 1594.16\n"
                                       "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"
                                       "CPU implementer\t: 0x41\n"
                                       "CPU architecture: 7\n"
                                       "CPU variant\t: 0x4\n"
                                       "CPU part\t: 0xc09\n"
                                       "CPU revision\t: 1\n"
                                       "\n"
                                       "Hardware\t: Marvell Armada 380/385 (Device Tree)\n";

struct CpuCase {
    const char *name;
    const char *cpuinfo;
    uint32_t hwcap;
    const char *expectedHex;
};

TEST_F(VaultParts, ProcessorPartTakesTheModelLinesAndTheCapabilityWord)
{
    const CpuCase cases[] = {
        // The five model lines in file order, line feeds included, then the bytes 97 b0 07 00.
        {"model lines and word", kArmadaCpuinfo, 0x0007b097, "3faa96fbdee500713a17a21c464908b5"},
        // Without any model line the word alone is hashed.
        {"word alone", "processor\t: 0\nFeatures\t: neon\n", 0x0007b097, "c793c8a9b8148a3b7e84e19dcf2c0343"},
        // A line is added once for each label it holds: the second line twice.
        {"line with two labels", "CPU implementer\t: 0x41\nboard\t: CPU part 0xc09 / CPU revision 1\n",
         0x0008b0d6, "f6c8fe7af2d10dd731f34d38d25aa940"},
        // A label named twice in one line still adds the line once.
        {"label twice in a line", "CPU part\t: 0xc09 (CPU part)\n", 0x0008b0d6,
         "649de1ca11e58cf6d9d296ea74026919"},
        // All four bytes of the word, low first: 98 ba dc fe.
        {"word with the top bit set", "CPU part\t: 0xc09\n", 0xfedcba98, "18607dd6a025e0f7b5561b5ab28a5471"},
        // The fixture device's description (a two-label line among the model lines) and word.
        {"fixture device", kCpuinfo, kHwcap, kCpuPartHex},
    };
    for (const CpuCase &c : cases) {
        TextStream cpuinfo(c.cpuinfo);
        uint8_t out[16];
        ASSERT_EQ(vexa::vault::CpuPartFromStream(cpuinfo.get(), c.hwcap, out, sizeof out), 1) << c.name;
        EXPECT_EQ(ToHex(out, sizeof out), c.expectedHex) << c.name;
    }
}

TEST_F(VaultParts, LegacyProcessorHashTakesTheWholeDescription)
{
    const std::pair<const char *, const char *> cases[] = {
        {kArmadaCpuinfo, "b36a1762afad2e533433d34a18133b48"},
        {kCpuinfo, kCpuinfoHashHex},
    };
    for (const auto &[text, expectedHex] : cases) {
        TextStream cpuinfo(text);
        uint8_t out[16];
        ASSERT_EQ(vexa::vault::CpuinfoHash(cpuinfo.get(), out), 1);
        EXPECT_EQ(ToHex(out, sizeof out), expectedHex);
    }
}

TEST_F(VaultParts, DeviceKeyHashesThePartsInOrder)
{
    const std::string serial = FromHex(kSerialPartHex), mac = FromHex(kMacPartHex);
    const std::pair<const char *, const char *> cases[] = {
        {kCpuPartHex, kCurrentKeyHex},
        {kCpuinfoHashHex, kLegacyKeyHex},
    };
    for (const auto &[cpuHex, expectedHex] : cases) {
        const std::string cpu = FromHex(cpuHex);
        uint8_t key[32];
        ASSERT_EQ(vexa::vault::DeviceKeyCombine(reinterpret_cast<const uint8_t *>(serial.data()),
                                                reinterpret_cast<const uint8_t *>(mac.data()),
                                                reinterpret_cast<const uint8_t *>(cpu.data()), key),
                  1);
        EXPECT_EQ(ToHex(key, sizeof key), expectedHex);
    }
}

// With the nonce fixed by the serial number, sealing is deterministic: the known content under the
// known keys gives the known vault files, and those open to it again.
TEST_F(VaultParts, SealedVaultKnownAnswers)
{
    const std::string content = KnownContent(), nonce = FromHex(kNonceHex);
    const std::pair<const char *, const char *> cases[] = {
        {kCurrentKeyHex, kSealedCurrentHex},
        {kLegacyKeyHex, kSealedLegacyHex},
    };
    for (const auto &[keyHex, sealedHex] : cases) {
        const std::string key = FromHex(keyHex), sealed = FromHex(sealedHex);
        const auto *pKey = reinterpret_cast<const uint8_t *>(key.data());
        const auto *pNonce = reinterpret_cast<const uint8_t *>(nonce.data());
        uint8_t out[512], opened[496];
        ASSERT_EQ(
            vexa::vault::VaultSeal(reinterpret_cast<const uint8_t *>(content.data()), pKey, pNonce, out), 1);
        EXPECT_EQ(ToHex(out, sizeof out), sealedHex);
        ASSERT_EQ(
            vexa::vault::VaultUnseal(reinterpret_cast<const uint8_t *>(sealed.data()), pKey, pNonce, opened),
            1);
        EXPECT_EQ(ToHex(opened, sizeof opened), ToHex(content));
    }
}

TEST_F(VaultParts, SealedVaultIsTagThenCiphertextAndRefusesAnyChange)
{
    uint8_t content[496], key[32], nonce[24], sealed[512], opened[496];
    randombytes_buf(content, sizeof content);
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
    ASSERT_EQ(vexa::vault::VaultSeal(content, key, nonce, sealed), 1);

    // The layout of the file: the Poly1305 tag, then the XSalsa20 ciphertext, nothing else.
    uint8_t tag[16], cipher[496];
    ASSERT_EQ(crypto_secretbox_detached(cipher, tag, content, sizeof content, nonce, key), 0);
    EXPECT_EQ(0, std::memcmp(sealed, tag, 16));
    EXPECT_EQ(0, std::memcmp(sealed + 16, cipher, 496));

    ASSERT_EQ(vexa::vault::VaultUnseal(sealed, key, nonce, opened), 1);
    EXPECT_EQ(0, std::memcmp(opened, content, sizeof content));

    for (size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{300}, size_t{511}}) {
        sealed[at] ^= 0x01;
        EXPECT_EQ(vexa::vault::VaultUnseal(sealed, key, nonce, opened), 0) << at;
        sealed[at] ^= 0x01;
    }
    uint8_t other[32];
    std::memcpy(other, key, 32);
    other[31] ^= 0x80;
    EXPECT_EQ(vexa::vault::VaultUnseal(sealed, other, nonce, opened), 0);
    nonce[0] ^= 0x01;
    EXPECT_EQ(vexa::vault::VaultUnseal(sealed, key, nonce, opened), 0);
}

} // namespace
