// Partition query through the system's partitioning tool.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform_internal.h"

namespace {

constexpr char kSfdisk[] = "/sbin/sfdisk";
constexpr char kDevPrefix[] = "/dev/";
constexpr size_t kArgSize = 64;
constexpr int32_t kLineSize = 256;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Cuts the listing line into its blank-separated fields. The line feed stays part of the last
// field, so a field counts as complete only when a blank follows it.
class Fields {
  public:
    explicit Fields(std::string_view line) : rest_(line) {}

    void SkipBlanks()
    {
        while (!rest_.empty() && IsBlank(rest_.front()))
            rest_.remove_prefix(1);
    }
    bool StartsWithBlank() const { return !rest_.empty() && IsBlank(rest_.front()); }

    // The next field when a blank follows it (the blanks after it are passed over), else nothing.
    bool Next(std::string_view &field)
    {
        size_t n = 0;
        while (n < rest_.size() && !IsBlank(rest_[n]))
            ++n;
        if (n == 0 || n == rest_.size())
            return false;
        field = rest_.substr(0, n);
        rest_.remove_prefix(n);
        SkipBlanks();
        return true;
    }

    // The next field without taking it.
    std::string_view Peek() const
    {
        size_t n = 0;
        while (n < rest_.size() && !IsBlank(rest_[n]))
            ++n;
        return rest_.substr(0, n);
    }

  private:
    std::string_view rest_;
};

// A field made only of digits of the base, converted without overflow.
bool ParseUnsigned(std::string_view field, int base, uint64_t max, uint64_t &value)
{
    if (field.empty() || field.size() >= 32)
        return false;
    for (char c : field) {
        bool digit =
            base == 16 ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c));
        if (!digit)
            return false;
    }
    char szField[32];
    memcpy(szField, field.data(), field.size());
    szField[field.size()] = '\0';
    errno = 0;
    unsigned long long v = strtoull(szField, nullptr, base);
    if (errno == ERANGE || v > max)
        return false;
    value = v;
    return true;
}

// Closes the tool's stream on every path out of the query; its exit status is not looked at.
struct ToolStream {
    FILE *fp;
    ~ToolStream()
    {
        if (fp != nullptr)
            VLIBCProcPclose(fp);
    }
};

} // namespace

int64_t RCPartitionConfigs(int32_t partNo, const char *szDisk, uint64_t *pStartSector, uint32_t *pTypeId)
{
    if (szDisk == nullptr || partNo <= 0 || pStartSector == nullptr || pTypeId == nullptr) {
        return -1;
    }
    // "/dev/sda" and "sda" name the same disk.
    if (strncmp(szDisk, kDevPrefix, strlen(kDevPrefix)) == 0) {
        szDisk += strlen(kDevPrefix);
    }
    char szPartArg[kArgSize];
    char szDiskArg[kArgSize];
    snprintf(szPartArg, sizeof(szPartArg), "-N%d", partNo);
    // A cut device path would name another disk.
    int n = snprintf(szDiskArg, sizeof(szDiskArg), "%s%s", kDevPrefix, szDisk);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szDiskArg)) {
        return -1;
    }

    ToolStream tool{VLIBCProcPopen(kSfdisk, "r", "-l", "-uS", szPartArg, "--", szDiskArg, nullptr)};
    if (tool.fp == nullptr) {
        return -1;
    }
    char szLine[kLineSize];
    if (VLIBCProcFgets(szLine, sizeof(szLine), tool.fp) == nullptr) {
        return -1;
    }

    // "<device> [*] <start> <end> <size> <type id> <type name...>"; a line that begins with blanks
    // starts with the start sector.
    Fields fields{std::string_view(szLine)};
    std::string_view device, start, end, size, typeId;
    if (fields.StartsWithBlank()) {
        fields.SkipBlanks();
    } else {
        if (!fields.Next(device))
            return -1;
        // The bootable partition's mark stands between the device name and the start.
        std::string_view bootMark;
        if (fields.Peek() == "*" && !fields.Next(bootMark))
            return -1;
    }
    if (!fields.Next(start) || !fields.Next(end) || !fields.Next(size) || !fields.Next(typeId)) {
        return -1;
    }

    uint64_t startSector = 0;
    uint64_t sectors = 0;
    uint64_t type = 0;
    if (!ParseUnsigned(start, 10, UINT64_MAX, startSector) || !ParseUnsigned(size, 10, INT64_MAX, sectors) ||
        !ParseUnsigned(typeId, 16, UINT32_MAX, type)) {
        return -1;
    }
    *pStartSector = startSector;
    *pTypeId = static_cast<uint32_t>(type);
    return static_cast<int64_t>(sectors);
}
