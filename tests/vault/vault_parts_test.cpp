// The vault's derivations and its sealed format on buffers and in-memory streams: the device
// files they are read from are covered by the sandbox tests.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../vault/vault_internal.h"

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

Bytes Hash(const void *p, size_t cb, size_t cbOut)
{
    Bytes out(cbOut);
    EXPECT_EQ(crypto_generichash(out.data(), cbOut, static_cast<const uint8_t *>(p), cb, nullptr, 0), 0);
    return out;
}

struct MacCase {
    const char *name;
    std::string count;
    std::string addresses;
    bool ok;
    Bytes expected; // the addresses' bytes when ok
};

TEST_F(VaultParts, NetworkPartHashesTheListedAddresses)
{
    const Bytes two = {0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x32, 0xAA, 0xBB, 0xCD};
    const MacCase cases[] = {
        {"two addresses", "2\n", "001132aabbcc\n001132AABBCD\n", true, two},
        {"count stops the reading", "1", "001132aabbcc\nnot an address\n", true,
         Bytes(two.begin(), two.begin() + 6)},
        {"count zero", "0\n", "001132aabbcc\n", false, {}},
        {"count unreadable", "two\n", "001132aabbcc\n", false, {}},
        {"count above 65535", "65536\n", "001132aabbcc\n", false, {}},
        {"count negative", "-1\n", "001132aabbcc\n", false, {}},
        {"fewer lines than the count", "3\n", "001132aabbcc\n001132aabbcd\n", false, {}},
        {"trailing blank", "1\n", "001132aabbcc \n", false, {}},
        {"last line without line feed", "1\n", "001132aabbcc", false, {}},
        {"short line", "1\n", "001132aabbc\n", false, {}},
        {"not hexadecimal", "1\n", "001132aabbcg\n", false, {}},
        {"sign inside", "1\n", "+01132aabbcc\n", false, {}},
        {"empty list", "1\n", "", false, {}},
    };
    for (const MacCase &c : cases) {
        TextStream count(c.count), addresses(c.addresses);
        uint8_t out[16] = {};
        int rc = vexa::vault::MacPartFromStreams(count.get(), addresses.get(), out, sizeof out);
        EXPECT_EQ(rc, c.ok ? 1 : 0) << c.name;
        if (c.ok) {
            EXPECT_EQ(Bytes(out, out + 16), Hash(c.expected.data(), c.expected.size(), 16)) << c.name;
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

constexpr const char *kCpuinfo = "processor\t: 0\n"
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

TEST_F(VaultParts, ProcessorPartTakesTheModelLinesAndTheCapabilityWord)
{
    // The five model lines in file order, line feeds included, then the word's bytes low first.
    const std::string lines = "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\n"
                              "CPU part\t: 0xc09\nCPU revision\t: 1\n";
    std::string material = lines + std::string("\x97\xb0\x07\x00", 4);
    TextStream cpuinfo(kCpuinfo);
    uint8_t out[16];
    ASSERT_EQ(vexa::vault::CpuPartFromStream(cpuinfo.get(), 0x0007b097, out, sizeof out), 1);
    EXPECT_EQ(Bytes(out, out + 16), Hash(material.data(), material.size(), 16));

    // Without any model line the word alone is hashed.
    TextStream bare("processor\t: 0\nFeatures\t: neon\n");
    ASSERT_EQ(vexa::vault::CpuPartFromStream(bare.get(), 0x0007b097, out, sizeof out), 1);
    EXPECT_EQ(Bytes(out, out + 16), Hash("\x97\xb0\x07\x00", 4, 16));
}

TEST_F(VaultParts, LegacyProcessorHashTakesTheWholeDescription)
{
    TextStream cpuinfo(kCpuinfo);
    uint8_t out[16];
    ASSERT_EQ(vexa::vault::CpuinfoHash(cpuinfo.get(), out), 1);
    EXPECT_EQ(Bytes(out, out + 16), Hash(kCpuinfo, std::strlen(kCpuinfo), 16));
}

TEST_F(VaultParts, DeviceKeyHashesThePartsInOrder)
{
    uint8_t serial[16], mac[16], cpu[16], key[32];
    randombytes_buf(serial, 16);
    randombytes_buf(mac, 16);
    randombytes_buf(cpu, 16);
    ASSERT_EQ(vexa::vault::DeviceKeyCombine(serial, mac, cpu, key), 1);
    Bytes all(serial, serial + 16);
    all.insert(all.end(), mac, mac + 16);
    all.insert(all.end(), cpu, cpu + 16);
    EXPECT_EQ(Bytes(key, key + 32), Hash(all.data(), all.size(), 32));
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
