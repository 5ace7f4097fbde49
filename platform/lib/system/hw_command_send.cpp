#include "platform_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// What a serial model's controller understands: one to three characters per command, some only
// after the controller has had time to settle from the previous one.
struct SerialCommand {
    uint32_t code;
    std::string_view chars;
    useconds_t pauseUs;
};

constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "4", 0},   {0x4003, "5", 0},   {0x5100, "B", 0},   {0x5101, "@", 0},       {0x5102, "A", 0},
    {0x5200, "8", 0},   {0x5201, ":", 0},   {0x5202, ";", 0},   {0x5203, "7", 0},       {0x5204, "9", 0},
    {0x5205, "LA1", 0}, {0x5206, "LA2", 0}, {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000},
    {0x5400, "1", 0},   {0x5500, "q", 0},   {0x5600, "p", 0},   {0x5700, "s", 0},       {0x5701, "r", 0},
    {0x5800, "u", 0},   {0x5801, "t", 0},
};

SerialCommand SerialCommandFor(uint32_t code)
{
    for (const SerialCommand &cmd : kSerialCommands) {
        if (cmd.code == code) {
            return cmd;
        }
    }
    // Codes the table does not list fall back on their family (the high byte).
    switch ((code & 0xFF00) >> 8) {
    case 0x08:
    case 0x10:
        return {code, "8", 0};
    case 0x09:
    case 0x11:
        return {code, ";", 0};
    default:
        return {code, std::string_view("\0", 1), 0};
    }
}

int SendSerial(uint32_t code)
{
    const SerialCommand cmd = SerialCommandFor(code);
    if (cmd.pauseUs != 0) {
        usleep(cmd.pauseUs);
    }
    VLIBFd fd(open(VEXA_DEV_UART2, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    if (VEXAUart2Setup(fd.get()) != 0) {
        return -1;
    }
    if (VLIBCProcWrite(fd.get(), cmd.chars.data(), cmd.chars.size()) <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int SendToBios(uint32_t code, int32_t length, const void *pData)
{
    HW_COMMAND cmd{};
    cmd.code = code;
    cmd.length = length;
    if (pData != nullptr) {
        // Text up to the first NUL, never more than the field holds with its closing 0.
        const size_t cchMax = std::min<size_t>(static_cast<size_t>(length), sizeof cmd.data - 1);
        strncpy(cmd.data, static_cast<const char *>(pData), cchMax);
    }
    VLIBFd fd(VEXABiosOpen());
    if (!fd) {
        return -1;
    }
    return ioctl(fd.get(), VEXA_BIOS_COMMAND, &cmd);
}

} // namespace

int VEXAHwCommandSend(uint32_t code, int32_t length, const void *pData)
{
    if (pData == nullptr && length != 0) {
        return -1;
    }
    if (length < 0) {
        return 0;
    }
    if (VLIBCConfSupportUart2()) {
        return SendSerial(code);
    }
    return SendToBios(code, length, pData);
}
