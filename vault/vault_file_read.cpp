/*
 * Opens the vault file, checks that it is a regular file of exactly VEXA_PKI_VAULT_FILE_SIZE
 * bytes, reads it whole and unseals it into pContent with the caller's key and nonce. Each refusal
 * falls through to one close, so the descriptor is released on every path after a successful open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vault_internal.h"

namespace vexa::vault {

int VaultFileRead(VaultReader reader, const uint8_t *pKey, const uint8_t *pNonce, uint8_t *pContent)
{
    // Only the legacy load logs the open, type, size and decrypt refusals; read and close failures
    // are logged for both readers.
    const bool verbose = reader == VaultReader::kLoad;
    // O_NONBLOCK: a FIFO put in the vault's place is refused below instead of blocking the open.
    int fd = open(VEXA_PKI_VAULT_PATH, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (verbose)
            syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
        return 0;
    }
    int result = 0;
    struct stat st {};
    uint8_t sealed[VEXA_PKI_VAULT_FILE_SIZE] = {};
    if (fstat(fd, &st) != 0) {
        // Refused without a message.
    } else if (!S_ISREG(st.st_mode)) {
        if (verbose)
            syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
    } else if (st.st_size != static_cast<off_t>(VEXA_PKI_VAULT_FILE_SIZE)) {
        if (verbose)
            syslog(LOG_CRIT, "invalid Vault: st_size");
    } else if (read(fd, sealed, sizeof sealed) != static_cast<ssize_t>(sizeof sealed)) {
        syslog(LOG_ERR, "unable to read the Vault");
    } else if (!VaultUnseal(sealed, pKey, pNonce, pContent)) {
        if (verbose)
            syslog(LOG_ERR, "fail to decrypt vault");
    } else {
        result = 1;
    }
    if (close(fd) != 0)
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
    return result;
}

} // namespace vexa::vault
