#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core.h"
#include "progress.h"

void UPDTUpdateLogWrite(const char *szText)
{
    if (szText == nullptr) {
        return;
    }
    // Room for the 19-character timestamp, the tab and the terminator.
    const size_t cbLine = std::strlen(szText) + 24;
    std::unique_ptr<char, decltype(&std::free)> line(static_cast<char *>(std::malloc(cbLine)), &std::free);
    if (!line) {
        return;
    }
    // Without a local time the line still goes out, starting with the tab.
    char szTime[64] = {};
    tzset();
    const time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) != nullptr) {
        strftime(szTime, sizeof szTime, "%Y/%m/%d %H:%M:%S", &tmNow);
    }
    std::snprintf(line.get(), cbLine, "%s\t%s", szTime, szText);
    VLIBCErrorLogSet(kszUpdtUpdateLog, line.get());
}
