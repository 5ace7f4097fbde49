#include <sodium.h>
#include <unistd.h>

#include "hook.h"
#include "progress.h"
#include "vault.h"

namespace {
// The packages' private copies of the vault library, each with its version link: they can only
// read a vault sealed with the legacy key, so they go once the vault has the current one.
constexpr const char *kszPrivateVaultLibs[] = {
    "/var/packages/Crateon/target/lib/libvexapki.so",
    "/var/packages/Crateon/target/lib/libvexapki.so.6",
    "/var/packages/Hyperlume/target/lib/libvexapki.so",
    "/var/packages/Hyperlume/target/lib/libvexapki.so.6",
    "/var/packages/Postquill-Server/target/lib/libvexapki.so",
    "/var/packages/Postquill-Server/target/lib/libvexapki.so.6",
    "/var/packages/Swiftlane/target/lib/libvexapki.so",
    "/var/packages/Swiftlane/target/lib/libvexapki.so.6",
};

// The vault's content, wiped when it goes out of scope.
struct VaultContent {
    uint8_t data[VEXA_PKI_VAULT_CONTENT_SIZE] = {};
    VaultContent() = default;
    VaultContent(const VaultContent &) = delete;
    VaultContent &operator=(const VaultContent &) = delete;
    ~VaultContent() { sodium_memzero(data, sizeof data); }
};

int ReKey()
{
    if (!VexaPKIVaultOpen()) {
        UPDT_LOG("UpdateVexaPKIVaultKey fail (open)");
        return -1;
    }
    if (VexaPKIVaultCheck()) {
        UPDT_LOG("new vault, skip update");
        return 0;
    }
    VaultContent content;
    if (!VexaPKIVaultLoadLegacy(content.data, sizeof content.data)) {
        UPDT_LOG("UpdateVexaPKIVaultKey fail (load)");
        return -1;
    }
    if (!VexaPKIVaultFlush(content.data, sizeof content.data)) {
        UPDT_LOG("UpdateVexaPKIVaultKey fail (flush)");
        return -1;
    }
    for (const char *szPath : kszPrivateVaultLibs) {
        (void)unlink(szPath);
    }
    return 0;
}
} // namespace

int UpdateVexaPKIVaultKey(void)
{
    if (sodium_init() == -1) {
        return -1;
    }
    const int ret = ReKey();
    // Closing also puts the vault's owner and mode right, whatever happened before.
    if (!VexaPKIVaultClose()) {
        UPDT_LOG("UpdateVexaPKIVaultKey fail (close)");
    }
    return ret;
}
