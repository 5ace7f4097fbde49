#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core.h"
#include "patch_fingerprint.h"
#include "platform.h"

std::string UPDTPatchFingerprint(const char *szPatchDir)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char *szName : {"VERSION", kszVexaChecksumList}) {
        const std::string path = std::string(szPatchDir) + "/" + szName;
        VLIBFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        unsigned char buf[4096];
        ssize_t cb;
        while (fd && (cb = read(fd.get(), buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < cb; ++i) {
                hash = (hash ^ buf[i]) * 0x100000001b3ull;
            }
        }
        hash = (hash ^ 0xff) * 0x100000001b3ull; // ends each file's bytes
    }
    char sz[17];
    std::snprintf(sz, sizeof sz, "%016" PRIx64, hash);
    return sz;
}
