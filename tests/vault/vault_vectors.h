// Known answers for the key vault on one fixture device: its serial number, its two network
// addresses, its processor description and its hardware-capability word, with the parts, keys and
// sealed vault files that this identity must give. The answers were computed once, outside this
// code base, from the key recipe step by step (BLAKE2b from Python's hashlib, the sealing from
// libsodium's secretbox), so a fault in the vault library's recipe shows up as a difference here.
// Never regenerate them from the vault library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr char kSerial[] = "1930PDN123456";
inline constexpr char kMacs[] = "001132aabbcc\n001132aabbcd\n";
// The processor description. Its "board" line names two labels and so counts twice in the
// processor part.
inline constexpr char kCpuinfo[] = "processor\t: 0\n"
                                   "model name\t: ARMv7 Processor rev 1 (v7l)\n"
                                   "BogoMIPS\t: 50.00\n"
                                   "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"
                                   "CPU implementer\t: 0x41\n"
                                   "CPU architecture: 7\n"
                                   "CPU variant\t: 0x4\n"
                                   "CPU part\t: 0xc09\n"
                                   "CPU revision\t: 1\n"
                                   "board\t: CPU part 0xc09 / CPU revision 1\n"
                                   "\n"
                                   "Hardware\t: Armada 385\n";
// The capability word of that processor: the Features line's bits (half thumb fastmult vfp edsp
// neon vfpv3 tls vfpd32), hashed as the bytes d6 b0 08 00.
inline constexpr uint32_t kHwcap = 0x0008b0d6;

// Parts and keys of the fixture device.
inline constexpr char kSerialPartHex[] = "7fe5040d9815ca67a713953376643bfe";
inline constexpr char kNonceHex[] = "6b2daa1a6999ac28c0021983acc4a03d9c3f56d780f6670a";
inline constexpr char kMacPartHex[] = "6d9e78427fb2e5c62bf1a243b0adf91e";
inline constexpr char kCpuPartHex[] = "d854f823e0fd8e38209542ba31907899";
// The 16-byte hash of the whole processor description, the legacy key's third part.
inline constexpr char kCpuinfoHashHex[] = "84d38a34b4c8f8c1636ae84f38a320ca";
inline constexpr char kCurrentKeyHex[] = "2219f2e2c27cede96df97a7aba6aa4befe16a204a534bf2d1921876514b30e2a";
inline constexpr char kLegacyKeyHex[] = "daf91c3b01fba3ee2f9366f883df8d95fdf1ea0124dbc39380290f8f11efcbeb";

// Another device, the same but for its serial number "1930PDN999999".
inline constexpr char kOtherLegacyKeyHex[] =
    "e19b9e852900e9d682857d10821e8b9aee51f63d11577111e5ba39189a9244b1";
inline constexpr char kOtherNonceHex[] = "22b6d80ac7e3b40b1892186bc25b95de8eb15cde6c5e3267";

// The known vault content: byte i is (i * 31 + 7) modulo 256.
inline std::string KnownContent()
{
    std::string content(496, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return content;
}

// The known content sealed with the current key: what a flush on this device writes.
inline constexpr char kSealedCurrentHex[] =
    "f3b39cbab51b18f0ff8d49d5951afa5cc7295eaf54228886c45c051961068667"
    "c6d668ac380e78c662594e03b347ca1ace0d4b8998b61391c0e5d16a66110ee4"
    "b42a6f62c93f92a040c7c381564bdc0e746c30127cf167c3b10952ba2c863d4d"
    "8ce0dc5f679c9b280e9e8d10c20acf4ead102b7402446579ac0248556a84bf66"
    "e6d7b1864b58d7f7ff0f9ce79a142bcf3c1ccd150912fd54e97f7023f862a508"
    "c0b5c88292723f68edda3da251d355fe394f61a780202206abe50d07dbd046db"
    "bc0b1fae84a941d6917fe1319823457caca72de57b54b12063aaf1b74c27d355"
    "f8235f507d608dee6655949b64a1037b3df3b40a7933bab0031f7da8b70b4b69"
    "0dc94b18dae3e6b12eeca7f2540554392687fb43a3d506196a5f96488552d8ae"
    "0dd43b2fcd76d102fbd8c581f1f03f202e5cbb074611ee4ef24e3f1be9b5af13"
    "1dd4d88b87f783cbb8ead87ee35c86bf93243d4c3245d4beffe121319b413ace"
    "f35a4066fab7f9aa352466e70f03bed2addaf4277369e7b92358b96ebb5f3ea1"
    "230940d25cbfff9c12ad1d355ca9a04d0993372e994444abcc4951bc75e29a03"
    "11d9cb48b42d5e692c44d9a54a9a5f3f98f1e99a299a41ba0b438e81703904e0"
    "687f6ccf28ff9210c8d3e31fe4f5afde6d64be18db5691881a64b770033ee49d"
    "de2a07eb2e6c835a3fdb00c15b0a4ecb8f8076120e17db93b81253ab96542321";
// The known content sealed with the legacy key: a vault as the older scheme left it.
inline constexpr char kSealedLegacyHex[] = "2030cacd29a02e2821bbade64a70083957ddd23d09a0f0aa5599977fb12ca19a"
                                           "fa6376e7f1df65503494746c6844c8d861624f86d1c26410daa5f9758ab1db78"
                                           "9a622446638f14427684ffc92b475af56cf36159942fe18a61087d946dfa1dd3"
                                           "32f9c47ec785f9de082ba0fa1c9c432dd26b1e96c2deefada9a724091a0dbc09"
                                           "da03da2e947432d603489df1d3baa64c3d21330b622498bb8c82123f99bf168f"
                                           "6d325ca2c18c5e44e37338c48863efde8a7856ec1ac7792981bc313f9c7afbc6"
                                           "7b09309f309a12d40bb4533dd0d598e058c07ad5c98387916ff1cc3034258b0f"
                                           "2fb7476ddaf3ee8ade8374f2a206a6c40012115d16c8d7333581c4c25168d4fc"
                                           "d856d622cf87eec2a108172102dae9c96c8d476d425fd5733498c589a78f1c7c"
                                           "78f32f412314d2c7fc06c59fd69931c18a7ddb73435e494786dcddf25df572a4"
                                           "57fa351679c16a786118b44023d888f2821c069940ff92602dac40142634e7cf"
                                           "c06c2ce89ede1b9028d7014df3153b34775923d18d9adafb937c817823856fba"
                                           "35f05e554225e2d57edba45bee6293cc26a04fb40a961558d459ca1116636daf"
                                           "67e04b1cf217180c23fa8b683be20a940d86a293267ee3f692cf3149a0662faa"
                                           "790aaa74fadea0ea9b598ff0948491f9bab91ad246564f5c415090052be74921"
                                           "d45930f49ecb17aaf7232a179c715208a1ad53d47dd3be23e7fc0842445c7085";

// Lower-case hexadecimal, two digits a byte.
inline std::string ToHex(const void *p, size_t cb)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < cb; ++i) {
        const uint8_t b = static_cast<const uint8_t *>(p)[i];
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}

inline std::string ToHex(std::string_view bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

// The bytes that lower-case hexadecimal text stands for.
inline std::string FromHex(std::string_view hex)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw std::invalid_argument("not a hexadecimal digit");
    };
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd number of hexadecimal digits");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return bytes;
}
