// Reading and checking the lines of a checksum list, shared by the verifiers.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_internal.h"

namespace vexa {
namespace {

constexpr char kszCksum[] = "/usr/bin/cksum";
constexpr size_t cchNumberField = 15;
constexpr size_t cchNameField = 255;

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}
bool EndsField(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\0';
}

// The tool's whole output for the file: false when it cannot be started or does not exit
// normally with 0.
bool CksumOutput(const char *szPath, std::string *pOut)
{
    FILE *fp = VLIBCProcPopen(kszCksum, "r", "-o", "3", "--", szPath, nullptr);
    if (fp == nullptr) {
        return false;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        pOut->append(buf, n);
    }
    return VLIBCProcPclose(fp) == 0;
}

enum class RefWrite { kOk, kNotCreated, kNotWritten };

// Puts the reference just written under its fixed name, where VEXAPatchChecksumCompare and
// whoever looks after a verification read it. One rename(2): a link, FIFO or file planted at the
// name is replaced, never written through, and the name never holds half a line. What cannot take
// the name (a directory planted there) leaves the verification as it was, since the line is
// compared from what was written; the first such failure in a process is logged.
void LeaveReference(const char *szWritten)
{
    if (rename(szWritten, kszVexaChecksumRef) == 0) {
        return;
    }
    const int err = errno;
    unlink(szWritten);
    static bool s_fLogged = false;
    if (!s_fLogged) {
        s_fLogged = true;
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d checksum reference not left at %s: %s", __FILE_NAME__, __LINE__,
                           kszVexaChecksumRef, std::strerror(err));
    }
}

// Writes the reference text under a private name in /tmp, as the verifier always has (a /tmp
// without room for the tool's line still fails the check), then leaves it at "/tmp/cksum.tmp". The
// file is made as root's alone to write (0644 whatever the umask), so VEXAPatchChecksumCompare
// believes it; a name planted at the fixed name beforehand can neither stop nor steer the writing.
// When no reference can be made, an older one at the fixed name would answer for this line: it
// goes. Failing to make the file is a failure to create it; a short write is not.
RefWrite WriteReference(const std::string &text)
{
    char szTmp[] = "/tmp/cksum.tmp.XXXXXX";
    const int fd = mkostemp(szTmp, O_CLOEXEC);
    if (fd < 0) {
        unlink(kszVexaChecksumRef);
        return RefWrite::kNotCreated;
    }
    (void)fchmod(fd, 0644); // private (0600) otherwise, which the comparison believes as well
    bool written = VLIBCProcWrite(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = close(fd) == 0 && written;
    LeaveReference(szTmp);
    return written ? RefWrite::kOk : RefWrite::kNotWritten;
}

} // namespace

const char *ChecksumField(const char *szLine, char *szOut, size_t cchLimit)
{
    const char *p = szLine;
    while (IsBlank(*p)) {
        ++p;
    }
    size_t n = 0;
    while (n < cchLimit && !EndsField(p[n])) {
        szOut[n] = p[n];
        ++n;
    }
    szOut[n] = '\0';
    return n == 0 ? nullptr : p + n;
}

bool ChecksumNumber(const char *szField, int32_t *pValue)
{
    errno = 0;
    const long long value = std::strtoll(szField, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *pValue = static_cast<int32_t>(value);
    return true;
}

bool ChecksumLineSplit(const char *szLine, ChecksumLine *pLine)
{
    const char *p = szLine;
    return (p = ChecksumField(p, pLine->szCrc, cchNumberField)) != nullptr &&
           (p = ChecksumField(p, pLine->szSize, cchNumberField)) != nullptr &&
           (p = ChecksumField(p, pLine->szName, cchNameField)) != nullptr &&
           (p = ChecksumField(p, pLine->szPosSize, cchNumberField)) != nullptr &&
           ChecksumField(p, pLine->szByteSum, cchNumberField) != nullptr;
}

uint32_t ChecksumRefCompare(const char *szRef, const char *szCrc, const char *szSize)
{
    // Only the first line counts, as a 512-byte line buffer would read it.
    std::string first(szRef, strnlen(szRef, 511));
    first = first.substr(0, first.find('\n'));
    char szField[16];
    const char *p = ChecksumField(first.c_str(), szField, cchNumberField);
    if (p == nullptr || std::strcmp(szField, szCrc) != 0) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    if (ChecksumField(p, szField, cchNumberField) == nullptr || std::strcmp(szField, szSize) != 0) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    return 0;
}

uint32_t ChecksumLineVerify(const char *szDir, const ChecksumLine &line, ChecksumSums *pSums)
{
    // A line names a file of its own directory: never one reached through another directory.
    if (std::strchr(line.szName, '/') != nullptr || std::strcmp(line.szName, "..") == 0) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    char szPath[256];
    const int cch = std::snprintf(szPath, sizeof szPath, "%s/%s", szDir, line.szName);
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof szPath) {
        // A cut path would name some other file.
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    struct stat st {};
    if (lstat(szPath, &st) != 0) {
        return VLIB_ERR_STAT;
    }

    const bool fixedTriple = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
    std::string ref;
    if (fixedTriple) {
        ref = "0 0\n";
    } else if (S_ISLNK(st.st_mode)) {
        ref = "0 " + std::to_string(static_cast<int64_t>(st.st_size)) + "\n";
    } else if (!CksumOutput(szPath, &ref)) {
        WriteReference(ref);
        return VLIB_ERR_SYSCALL;
    }
    // Only the tool's own output that cannot be written is a write failure; every other failure
    // of the reference file (made, or its fixed line written) is one of the reference as a whole.
    const RefWrite refWrite = WriteReference(ref);
    if (refWrite == RefWrite::kNotWritten && !fixedTriple && !S_ISLNK(st.st_mode)) {
        return VLIB_ERR_WRITE;
    }
    if (refWrite != RefWrite::kOk) {
        return VLIB_ERR_SYSCALL;
    }

    int32_t posSize = 0;
    if (!ChecksumNumber(line.szPosSize, &posSize)) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    // A negative stored position would ask the quick check for a random sample: a line that
    // verifies by chance is no check at all.
    if (posSize < 0 && !fixedTriple) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    int32_t position = posSize;
    int32_t byteSum = 0;
    int32_t size = 0;
    const uint32_t code = VEXAQuickChecksum(szPath, &position, &byteSum, &size);
    if (code != 0) {
        return code;
    }
    int32_t listedSum = 0;
    int32_t listedSize = 0;
    if (!ChecksumNumber(line.szByteSum, &listedSum) || !ChecksumNumber(line.szSize, &listedSize) ||
        listedSum != byteSum || listedSize != size) {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    const uint32_t cmp = ChecksumRefCompare(ref.c_str(), line.szCrc, line.szSize);
    if (cmp != 0) {
        return cmp;
    }
    pSums->size += static_cast<uint32_t>(size);
    pSums->posSize += static_cast<uint32_t>(posSize);
    pSums->byteSum += static_cast<uint32_t>(byteSum);
    return 0;
}

} // namespace vexa
