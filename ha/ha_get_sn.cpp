#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "conf_internal.h"

namespace {
// The device kernel's files give at most 35 bytes.
constexpr int kSerialBufferSize = 36;

// Reads the kernel's serial file as the platform library's serial reader does: one read, one line
// feed dropped. False when the file cannot be opened or read.
bool ReadKernelSerial(const char *szPath, char *szText)
{
    std::memset(szText, 0, kSerialBufferSize);
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t cbRead = read(fd, szText, kSerialBufferSize);
    close(fd);
    if (cbRead < 0) {
        return false;
    }
    szText[kSerialBufferSize - 1] = '\0';
    size_t cbText = std::strlen(szText);
    if (cbText > 0 && szText[cbText - 1] == '\n') {
        szText[cbText - 1] = '\0';
    }
    return true;
}
} // namespace

int32_t HAGetSN(int32_t custom, char *buffer, int32_t size)
{
    HAPriorityBracket bracket;
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // Read whole (the configuration read would cut it to the caller's size) so that a serial too
    // long for the caller is seen as such.
    char szSerial[HA_CONF_VALUE_SIZE];
    if (HAConfGet(custom == 0 ? HA_CONF_HA_SN : HA_CONF_HA_SN_CUSTOM, 0, szSerial, sizeof szSerial) != 0) {
        HA_ERR("Failed to get HA serial number from conf.");
        if (!ReadKernelSerial(custom == 0 ? "/proc/sys/kernel/vexa_serial"
                                          : "/proc/sys/kernel/vexa_custom_serial",
                              szSerial)) {
            HA_ERR("Failed to get serial number");
            return -1;
        }
    }
    if (static_cast<size_t>(size) > std::strlen(szSerial)) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", szSerial);
        return 0;
    }
    // As from the device's own reader: never a cut serial number, which would name another system,
    // and no empty one passed off as success.
    std::memset(buffer, 0, static_cast<size_t>(size));
    HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
    return -1;
}
