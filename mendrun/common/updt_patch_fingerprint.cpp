#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core.h"
#include "fnv1a.h"
#include "patch_fingerprint.h"
#include "platform.h"

std::string UPDTPatchFingerprint(const char *szPatchDir)
{
    uint64_t hash = kUpdtFnv1aBasis;
    for (const char *szName : {"VERSION", kszVexaChecksumList}) {
        const std::string path = std::string(szPatchDir) + "/" + szName;
        VLIBFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        uint64_t cb = 0;
        if (fd) {
            // A file that cannot be read to its end counts with the bytes read before.
            (void)UPDTFnv1aFile(fd.get(), &hash, &cb);
        }
        hash = UPDTFnv1aByte(hash, 0xff); // ends each file's bytes
    }
    char sz[17];
    std::snprintf(sz, sizeof sz, "%016" PRIx64, hash);
    return sz;
}
