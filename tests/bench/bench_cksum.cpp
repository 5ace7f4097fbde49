// The device's "/usr/bin/cksum" for the benchmark: the sandbox tests' stand-in (fake_cksum.h) runs
// gzip to get the CRC, far slower than the device's native tool, and would swamp the figures. This
// one answers "-o 3" (the reflected CRC-32, printed in decimal before the byte count and the name)
// natively with zlib, and hands every other form to the host's GNU cksum placed beside it. The
// full update and the tools-alone run use the same one.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fake_cksum.h"

namespace {

// Prints the line for one open file; false when it cannot be read to its end.
bool Sum(int fd, const char *szName)
{
    static std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t cb = 0;
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0)
            return false;
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        cb += static_cast<uint64_t>(n);
    }
    if (szName != nullptr)
        std::printf("%lu %" PRIu64 " %s\n", static_cast<unsigned long>(crc), cb, szName);
    else
        std::printf("%lu %" PRIu64 "\n", static_cast<unsigned long>(crc), cb);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "-o") != 0 || std::strcmp(argv[2], "3") != 0) {
        argv[0] = const_cast<char *>(kszFakeCksumGnu);
        execv(kszFakeCksumGnu, argv);
        std::perror(kszFakeCksumGnu);
        return 1;
    }
    int i = 3;
    if (i < argc && std::strcmp(argv[i], "--") == 0)
        ++i;
    if (i == argc)
        return Sum(STDIN_FILENO, nullptr) ? 0 : 1;
    int rc = 0;
    for (; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !Sum(fd, argv[i])) {
            std::fprintf(stderr, "cksum: %s: cannot read\n", argv[i]);
            rc = 1;
        }
        if (fd >= 0)
            close(fd);
    }
    return rc;
}
