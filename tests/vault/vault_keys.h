// A device with a key vault, for sandbox tests: its kernel files (serial number, network addresses)
// in a tmpfs over the device's /proc/sys/kernel and its processor description bound over
// /proc/cpuinfo. Its keys are the known answers of vault_vectors.h, so a vault sealed by the test
// stands for one written on a device. They hold for the device's hardware-capability word, not
// this machine's: an executable that uses them links hwcap_stand_in.cpp.
//
//   sandbox::Device dev;
//   StageVaultDevice(dev);
//   const DeviceKeys keys;
//   dev.file(kVault, Seal(content, keys.legacy, keys.nonce), 0600);
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "sandbox.h"
#include "vault_vectors.h"

using Bytes = std::string;

inline constexpr char kVault[] = "/.system_info/Sone.9";
inline constexpr char kSerialFile[] = "/proc/sys/kernel/vexa_serial";
inline constexpr char kCountFile[] = "/proc/sys/kernel/vexa_internal_netif_num";
inline constexpr char kMacFile[] = "/proc/sys/kernel/vexa_mac_addresses";

// The fixture's serial number, addresses and processor description in the device.
inline void StageVaultDevice(sandbox::Device &dev)
{
    dev.volume("/proc/sys/kernel", 1 << 20);
    dev.file(kSerialFile, std::string(kSerial) + "\n").file(kCountFile, "2\n").file(kMacFile, kMacs);
    const std::string cpuinfo = dev.scratch_dir() + "/cpuinfo";
    std::ofstream(cpuinfo) << kCpuinfo;
    dev.bind(cpuinfo, "/proc/cpuinfo");
}

// The keys of a device: by default the fixture's.
struct DeviceKeys {
    Bytes current = FromHex(kCurrentKeyHex);
    Bytes legacy = FromHex(kLegacyKeyHex);
    Bytes nonce = FromHex(kNonceHex);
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
