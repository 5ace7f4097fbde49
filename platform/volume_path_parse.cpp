// Classifying volume paths: which volume a volume path names, and which mount path (volume, share,
// snapshot) a deeper path lies in.
#include <syslog.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform_internal.h"

namespace {

enum class Number { kNone, kRead, kOutOfRange };

// Reads a decimal number as the C library's "%d" conversion does (blanks skipped, an optional sign,
// one digit or more), but refuses one outside the 32-bit range instead of wrapping it. p moves past
// the number only when one was read.
Number ScanInt(const char *&p, int32_t &value)
{
    const char *q = p;
    while (isspace(static_cast<unsigned char>(*q)))
        ++q;
    bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    if (!isdigit(static_cast<unsigned char>(*q)))
        return Number::kNone;
    int64_t v = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
        v = v * 10 + (*q - '0');
        if (v > limit)
            return Number::kOutOfRange;
    }
    value = static_cast<int32_t>(negative ? -v : v);
    p = q;
    return Number::kRead;
}

bool ReadInt(const char *&p, int32_t &value)
{
    return ScanInt(p, value) == Number::kRead;
}

// Matches the literal text and moves past it.
bool ReadText(const char *&p, std::string_view text)
{
    if (strncmp(p, text.data(), text.size()) != 0)
        return false;
    p += text.size();
    return true;
}

// One or more characters up to the next "/" or the end.
bool ReadComponent(const char *&p, std::string_view &component)
{
    size_t n = strcspn(p, "/");
    if (n == 0)
        return false;
    component = std::string_view(p, n);
    p += n;
    return true;
}

// Stores the formatted mount path and the type; a mount path that does not fit is no match.
__attribute__((format(printf, 3, 4))) bool Store(VOLUME_MOUNT_PATH_INFO *pInfo, int32_t type,
                                                 const char *szFormat, ...)
{
    char szMountPath[sizeof(pInfo->szMountPath)];
    va_list args;
    va_start(args, szFormat);
    int n = vsnprintf(szMountPath, sizeof(szMountPath), szFormat, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szMountPath))
        return false;
    memcpy(pInfo->szMountPath, szMountPath, static_cast<size_t>(n) + 1);
    pInfo->pathType = type;
    return true;
}

bool ParseMountPath(const char *szPath, VOLUME_MOUNT_PATH_INFO *pInfo)
{
    // Each pattern is read up to its last number or component; what follows is not examined.
    int32_t a = 0, b = 0, c = 0;
    std::string_view component;
    const char *p = szPath;
    if (ReadText(p, "/volume") && ReadInt(p, a) && ReadText(p, ".snap_") && ReadInt(p, b))
        return Store(pInfo, VOLUME_PATH_VOLUME, "%s%d.snap_%d", "/volume", a, b);
    p = szPath;
    if (ReadText(p, "/volume") && ReadInt(p, a))
        return Store(pInfo, VOLUME_PATH_VOLUME, "%s%d", "/volume", a);
    p = szPath;
    if (ReadText(p, "/volumeGluster") && ReadInt(p, a))
        return Store(pInfo, VOLUME_PATH_GLUSTER, "%s%d", "/volumeGluster", a);
    p = szPath;
    if (ReadText(p, "/volumeX") && ReadInt(p, a))
        return Store(pInfo, VOLUME_PATH_VOLUMEX, "%s%d", "/volumeX", a);
    p = szPath;
    if (ReadText(p, "/volumeUSB") && ReadInt(p, a) && ReadText(p, "/usbshare") && ReadInt(p, b) &&
        ReadText(p, "-") && ReadInt(p, c))
        return Store(pInfo, VOLUME_PATH_USB, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
    p = szPath;
    if (ReadText(p, "/volumeUSB") && ReadInt(p, a) && ReadText(p, "/") && ReadComponent(p, component) &&
        component.starts_with("usbshare") &&
        Store(pInfo, VOLUME_PATH_USB, "%s%d/%.*s", "/volumeUSB", a, static_cast<int>(component.size()),
              component.data()))
        return true;
    p = szPath;
    if (ReadText(p, "/volumeSATA") && ReadInt(p, a) && ReadText(p, "/satashare") && ReadInt(p, b) &&
        ReadText(p, "-") && ReadInt(p, c))
        return Store(pInfo, VOLUME_PATH_SATA, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c);
    p = szPath;
    if (ReadText(p, "/volumeSATA") && ReadInt(p, a) && ReadText(p, "/") && ReadComponent(p, component) &&
        component == "satashare")
        return Store(pInfo, VOLUME_PATH_SATA, "%s%d/%s", "/volumeSATA", a, "satashare");
    p = szPath;
    if (ReadText(p, "/volumeSATA/satashare") && ReadInt(p, a) && ReadText(p, "-") && ReadInt(p, b))
        return Store(pInfo, VOLUME_PATH_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
    if (strncmp(szPath, "/volumeSATA/satashare", strlen("/volumeSATA/satashare")) == 0)
        return Store(pInfo, VOLUME_PATH_SATA, "%s/%s", "/volumeSATA", "satashare");
    return false;
}

struct PathPrefix {
    std::string_view prefix;
    int32_t type;
};

// Longer prefixes first: "/volume" would take them all.
constexpr PathPrefix kPrefixes[] = {
    {"/volumeX", VOLUME_PATH_VOLUMEX}, {"/volumeUSB", VOLUME_PATH_USB},
    {"/volumeSATA", VOLUME_PATH_SATA}, {"/volumeGluster", VOLUME_PATH_GLUSTER},
    {"/volume", VOLUME_PATH_VOLUME},
};

} // namespace

int32_t VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const PathPrefix *pMatch = nullptr;
    for (const PathPrefix &prefix : kPrefixes) {
        if (strncmp(szPath, prefix.prefix.data(), prefix.prefix.size()) == 0) {
            pMatch = &prefix;
            break;
        }
    }
    if (pMatch == nullptr) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d NOT supported volume path: %s", __FILE_NAME__, __LINE__, szPath);
        return 0;
    }
    const char *szRest = szPath + pMatch->prefix.size();
    int32_t number = 0;
    const char *p = szRest;
    Number read = ScanInt(p, number);
    bool fSupported = read != Number::kOutOfRange;
    if (pMatch->type == VOLUME_PATH_VOLUME || pMatch->type == VOLUME_PATH_VOLUMEX) {
        // A volume of these kinds is named by digits alone (or none), up to the end or a "/".
        size_t nDigits = strspn(szRest, "0123456789");
        fSupported = fSupported && (szRest[nDigits] == '\0' || szRest[nDigits] == '/');
    }
    if (!fSupported) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d NOT supported volume path: %s", __FILE_NAME__, __LINE__, szPath);
        return 0;
    }
    // No number (a bare "/volume", or "/volumeUSB" followed by other text) is volume 0.
    pInfo->number = read == Number::kRead ? number : 0;
    pInfo->pathType = pMatch->type;
    return 1;
}

int32_t VolumeMountPathParse(const char *szPath, VOLUME_MOUNT_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return ParseMountPath(szPath, pInfo) ? 0 : -1;
}
