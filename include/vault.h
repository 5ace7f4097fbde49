// Key vault: the device-bound encrypted key file.
//
// The vault file holds 496 bytes of content sealed (XSalsa20-Poly1305, tag first, no header, no
// stored nonce) with a key derived at run time from the device's identity, so the file is of no
// use on another device. Every function derives its keys again and opens and closes the file
// itself; the caller runs sodium_init() once before the first call. Results: 1 (or non-zero) for
// success, 0 for failure; failures are logged without a prefix.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *VEXA_PKI_VAULT_PATH = "/.system_info/Sone.9";
inline constexpr size_t VEXA_PKI_VAULT_CONTENT_SIZE = 496;
inline constexpr size_t VEXA_PKI_VAULT_FILE_SIZE = 512;
inline constexpr size_t VEXA_PKI_VAULT_KEY_SIZE = 32;
inline constexpr size_t VEXA_PKI_VAULT_NONCE_SIZE = 24;

// Does no work: 1.
int VexaPKIVaultOpen();
// 1 when the vault file is valid and opens with the current device key (the content is wiped).
int VexaPKIVaultCheck();
// 1 when the vault file opens with the legacy device key; the content is then in pContent, whose
// size cbContent must be VEXA_PKI_VAULT_CONTENT_SIZE. The caller wipes it after use.
int VexaPKIVaultLoadLegacy(uint8_t *pContent, size_t cbContent);
// 1 when pContent (cbContent must be VEXA_PKI_VAULT_CONTENT_SIZE) was sealed with the current
// device key and has replaced the vault file; on failure the old vault file is left as it was.
int VexaPKIVaultFlush(const uint8_t *pContent, size_t cbContent);
// Gives the vault file owner root:root and mode 0400 (a missing file is accepted): 1 always.
int VexaPKIVaultClose();

// The current device key (VEXA_PKI_VAULT_KEY_SIZE bytes): 1 when derived.
int VexaPKIVaultKeyDerive(uint8_t *pKey);
// The hash of the device serial number, cbOut bytes: 1 when read and hashed.
int VexaPKIVaultSerialHash(uint8_t *pOut, size_t cbOut);
// The serial hash for an output length of 16 to 64 bytes; 0 outside that range.
int VexaPKIVaultSerialPart(uint8_t *pOut, size_t cbOut);
// The same as VexaPKIVaultSerialPart, asked for VEXA_PKI_VAULT_NONCE_SIZE bytes as the nonce.
int VexaPKIVaultNonceGet(uint8_t *pOut, size_t cbOut);
// The hash of the device's network addresses, 16 to 64 bytes: 1 when derived.
int VexaPKIVaultMacPart(uint8_t *pOut, size_t cbOut);
// The hash of the processor's identity lines and hardware-capability word, 16 to 64 bytes.
int VexaPKIVaultCpuPart(uint8_t *pOut, size_t cbOut);
