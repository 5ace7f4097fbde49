#include <strings.h>

#include <cstdint>
#include <cstring>

#include "version.h"
#include "version_read.h"

namespace {

// Only this much of each text takes part in the comparison.
constexpr size_t kWorkBuffer = 32;

// A component's leading decimal number (32 bits on every target); pre-release words count below
// any release.
int32_t ComponentValue(const char *szComponent)
{
    int32_t value = updt::ParseInt32(szComponent);
    if (value != 0) {
        return value;
    }
    if (strcasecmp(szComponent, "alpha") == 0) {
        return -30;
    }
    if (strcasecmp(szComponent, "beta") == 0) {
        return -20;
    }
    if (strcasecmp(szComponent, "rc") == 0) {
        return -10;
    }
    return 0;
}

// Cuts the component starting at p at its '.', and returns the dot's place (nullptr: last one).
char *CutComponent(char *p)
{
    char *dot = std::strchr(p, '.');
    if (dot != nullptr) {
        *dot = '\0';
    }
    return dot;
}

} // namespace

int UPDTCompareVersionString(const char *szA, const char *szB)
{
    if (szA == nullptr || szB == nullptr) {
        return 0;
    }
    if (szA[0] == '\0' && szB[0] != '\0') {
        return -1;
    }
    if (szB[0] == '\0' && szA[0] != '\0') {
        return 1;
    }

    char bufA[kWorkBuffer] = {};
    char bufB[kWorkBuffer] = {};
    std::strncpy(bufA, szA, sizeof bufA - 1);
    std::strncpy(bufB, szB, sizeof bufB - 1);

    char *pA = bufA;
    char *pB = bufB;
    for (;;) {
        char *dotA = CutComponent(pA);
        char *dotB = CutComponent(pB);
        int32_t valueA = ComponentValue(pA);
        int32_t valueB = ComponentValue(pB);
        if (valueA > valueB) {
            return 1;
        }
        if (valueA < valueB) {
            return -1;
        }

        if (dotA != nullptr && dotA[1] != '\0') {
            // a goes on: a b that stops here is the earlier version, whatever a's next value.
            if (dotB == nullptr) {
                return 1;
            }
            pA = dotA + 1;
            pB = dotB + 1;
            continue;
        }
        // a has nothing after this component.
        if (dotB == nullptr || dotB[1] == '\0') {
            return 0;
        }
        if (dotA == nullptr) {
            return -1;
        }
        // a ends in a '.': its next component is empty and counts 0 against b's.
        pA = dotA + 1;
        pB = dotB + 1;
    }
}
