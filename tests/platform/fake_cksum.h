// The device's "/usr/bin/cksum" for sandbox tests: GNU cksum refuses "-o 3", which the device's
// tool takes as "32-bit CRC" (the reflected CRC-32 of zlib and gzip, printed in decimal before
// the byte count and the file name). The fake answers that form itself, computing the CRC with
// gzip (whose trailer carries exactly this CRC), and passes every other form to a copy of the
// host's GNU cksum, so tools that run plain "cksum FILE" keep working in the same device.
//
//   sandbox::Device dev;
//   InstallFakeCksum(dev);
//   ... dev.tool_calls(kszFakeCksum) holds every call.
//
// FakeCksumLine(bytes, name) is what it prints for a file, computed independently in the test;
// ChecksumListLine(bytes, name) the line of a checksum list built on it.
// ChecksumReferenceLeft(dev) tells whether a verification left its reference as it should.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "planted.h"
#include "sandbox.h"

inline constexpr char kszFakeCksum[] = "/usr/bin/cksum";
inline constexpr char kszFakeCksumGnu[] = "/usr/lib/vexa-test/cksum-gnu";
inline constexpr char kszChecksumRef[] = "/tmp/cksum.tmp";

// Reflected CRC-32, polynomial 0xEDB88320, initial and final value all ones.
inline uint32_t FakeCksumCrc32(std::string_view bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : bytes) {
        crc ^= ch;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The line the device's tool prints for a file holding `bytes`, named `name` on its command line.
inline std::string FakeCksumLine(std::string_view bytes, const std::string &name)
{
    return std::to_string(FakeCksumCrc32(bytes)) + " " + std::to_string(bytes.size()) + " " + name + "\n";
}

// A line of a checksum list ("checksum.vexa") pinning a file of `bytes`: the tool's line, then the
// quick check, a size (pos + the file's size) and the sum of the four bytes from `pos` (a position
// the sampling rule keeps).
inline std::string ChecksumListLine(const std::string &bytes, const std::string &name, int pos = 0)
{
    int sum = 0;
    for (int k = 0; k < 4 && pos + k < static_cast<int>(bytes.size()); ++k) {
        sum += static_cast<unsigned char>(bytes[static_cast<size_t>(pos + k)]);
    }
    std::string line = FakeCksumLine(bytes, name);
    line.pop_back();
    return line + " " + std::to_string(pos + static_cast<int>(bytes.size())) + " " + std::to_string(sum) +
           "\n";
}

inline sandbox::FakeTool FakeCksumTool()
{
    sandbox::FakeTool tool(kszFakeCksum);
    tool.script = R"SH(
if [ "$1" != "-o" ] || [ "$2" != "3" ]; then
    exec )SH" + std::string(kszFakeCksumGnu) +
                  R"SH( "$@"
fi
shift 2
[ "$1" = "--" ] && shift
crc() { /usr/bin/gzip -c | /usr/bin/tail -c 8 | /usr/bin/od -An -tu4 -N4 | /usr/bin/tr -d ' \n'; }
if [ $# -eq 0 ]; then
    t=$(/usr/bin/mktemp) || exit 1
    /usr/bin/cat >"$t"
    printf '%s %s\n' "$(crc <"$t")" "$(/usr/bin/wc -c <"$t" | /usr/bin/tr -d ' ')"
    /usr/bin/rm -f "$t"
    exit 0
fi
rc=0
for f in "$@"; do
    if [ -f "$f" ] && [ -r "$f" ]; then
        printf '%s %s %s\n' "$(crc <"$f")" "$(/usr/bin/wc -c <"$f" | /usr/bin/tr -d ' ')" "$f"
    else
        echo "cksum: $f: cannot read" >&2
        rc=1
    fi
done
exit $rc
)SH";
    return tool;
}

// Places the fake at "/usr/bin/cksum" and the host's GNU cksum beside it for the other forms.
inline sandbox::Device &InstallFakeCksum(sandbox::Device &dev)
{
    std::ifstream gnu("/usr/bin/cksum", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(gnu)), std::istreambuf_iterator<char>());
    dev.file(kszFakeCksumGnu, bytes, 0755);
    return dev.tool(FakeCksumTool());
}

// Empty when "/tmp/cksum.tmp" is what a verification leaves there: root's regular file with mode 0644
// and one name (whatever was planted before it, which a rename replaces), or, where another user
// planted a directory there, that directory untouched. Else what differs.
inline std::string ChecksumReferenceLeft(const sandbox::Device &dev,
                                         sandbox::Planted planted = sandbox::Planted::kOtherUsersFile)
{
    if (planted == sandbox::Planted::kDirectory) {
        return sandbox::planted_changes(dev, kszChecksumRef, planted);
    }
    struct stat st {};
    if (::lstat(dev.host_path(kszChecksumRef).c_str(), &st) != 0) {
        return "no reference left";
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0644 || st.st_nlink != 1) {
        return "the reference is not root's regular 0644 file with one name";
    }
    return "";
}
