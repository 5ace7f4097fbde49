// A device with a key vault, for sandbox tests: its kernel files (serial number, network addresses)
// in a tmpfs over the device's /proc/sys/kernel and its processor description bound over
// /proc/cpuinfo. The keys are derived here from the documented recipe, independently of the vault
// library, so a vault sealed by the test stands for one written on a device.
//
//   sandbox::Device dev;
//   StageVaultDevice(dev);
//   const DeviceKeys keys;
//   dev.file(kVault, Seal(content, keys.legacy, keys.nonce), 0600);
#pragma once

#include <sodium.h>
#include <sys/auxv.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "sandbox.h"

using Bytes = std::string;

inline constexpr char kVault[] = "/.system_info/Sone.9";
inline constexpr char kSerialFile[] = "/proc/sys/kernel/vexa_serial";
inline constexpr char kCountFile[] = "/proc/sys/kernel/vexa_internal_netif_num";
inline constexpr char kMacFile[] = "/proc/sys/kernel/vexa_mac_addresses";

inline constexpr char kSerial[] = "1930PDN123456";
inline constexpr char kMacs[] = "001132aabbcc\n001132aabbcd\n";
inline const Bytes kMacBytes("\x00\x11\x32\xaa\xbb\xcc\x00\x11\x32\xaa\xbb\xcd", 12);
inline constexpr char kCpuinfo[] = "processor\t: 0\n"
                                   "model name\t: ARMv7 Processor rev 1 (v7l)\n"
                                   "BogoMIPS\t: 50.00\n"
                                   "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"
                                   "CPU implementer\t: 0x41\n"
                                   "CPU architecture: 7\n"
                                   "CPU variant\t: 0x4\n"
                                   "CPU part\t: 0xc09\n"
                                   "CPU revision\t: 1\n"
                                   "\n"
                                   "Hardware\t: Armada 385\n";
// The lines of kCpuinfo that name the processor model, as the current key takes them.
inline constexpr char kModelLines[] = "CPU implementer\t: 0x41\nCPU architecture: 7\nCPU variant\t: 0x4\n"
                                      "CPU part\t: 0xc09\nCPU revision\t: 1\n";

// The fixture's serial number, addresses and processor description in the device.
inline void StageVaultDevice(sandbox::Device &dev)
{
    dev.volume("/proc/sys/kernel", 1 << 20);
    dev.file(kSerialFile, std::string(kSerial) + "\n").file(kCountFile, "2\n").file(kMacFile, kMacs);
    const std::string cpuinfo = dev.scratch_dir() + "/cpuinfo";
    std::ofstream(cpuinfo) << kCpuinfo;
    dev.bind(cpuinfo, "/proc/cpuinfo");
}

inline Bytes Hash(const Bytes &in, size_t cbOut)
{
    Bytes out(cbOut, '\0');
    crypto_generichash(reinterpret_cast<uint8_t *>(out.data()), cbOut,
                       reinterpret_cast<const uint8_t *>(in.data()), in.size(), nullptr, 0);
    return out;
}

// The keys a device with this serial number (and the fixture's addresses and processor) has.
struct DeviceKeys {
    Bytes current, legacy, nonce;
    explicit DeviceKeys(const std::string &serial = kSerial)
    {
        // The capability word of this machine, as the run inside the device sees it too.
        const uint32_t hwcap = static_cast<uint32_t>(getauxval(AT_HWCAP));
        Bytes word;
        for (int i = 0; i < 4; ++i)
            word.push_back(static_cast<char>(hwcap >> (8 * i)));
        const Bytes base = Hash(serial, 16) + Hash(kMacBytes, 16);
        current = Hash(base + Hash(kModelLines + word, 16), 32);
        legacy = Hash(base + Hash(kCpuinfo, 16), 32);
        nonce = Hash(serial, 24);
    }
};

inline Bytes Seal(const Bytes &content, const Bytes &key, const Bytes &nonce)
{
    Bytes out(content.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<uint8_t *>(out.data()),
                          reinterpret_cast<const uint8_t *>(content.data()), content.size(),
                          reinterpret_cast<const uint8_t *>(nonce.data()),
                          reinterpret_cast<const uint8_t *>(key.data()));
    return out;
}

// The content, or "" when the sealed bytes are not a whole vault or do not open with the key.
inline Bytes Unseal(const Bytes &sealed, const Bytes &key, const Bytes &nonce)
{
    if (sealed.size() != 512)
        return {};
    Bytes out(496, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t *>(out.data()),
                                   reinterpret_cast<const uint8_t *>(sealed.data()), sealed.size(),
                                   reinterpret_cast<const uint8_t *>(nonce.data()),
                                   reinterpret_cast<const uint8_t *>(key.data())) != 0)
        return {};
    return out;
}
