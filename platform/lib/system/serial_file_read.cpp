#include "serial_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform_internal.h"

namespace vexa {

SerialReadResult SerialFileRead(const char *szPath, char *szText)
{
    std::memset(szText, 0, VEXA_SERIAL_BUFFER_SIZE);
    VLIBFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return SerialReadResult::kOpenFailed;
    // One read, as the kernel file hands its whole text to the first one.
    ssize_t cbRead = read(fd.get(), szText, VEXA_SERIAL_TEXT_MAX);
    if (cbRead < 0)
        return SerialReadResult::kReadFailed;
    szText[cbRead] = '\0';
    size_t cbText = std::strlen(szText);
    if (cbText > 0 && szText[cbText - 1] == '\n')
        szText[cbText - 1] = '\0';
    return SerialReadResult::kOk;
}

} // namespace vexa
