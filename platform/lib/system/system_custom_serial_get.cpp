/*
 * When HAIsRunning reports 1 the HA layer answers; dual-head models get -1; otherwise the device's
 * custom-serial entry is read.
 */
#include "ha/conf.h"
#include "ha/status.h"
#include "platform_internal.h"

int SystemCustomSerialGet(char *szSerial, int32_t cbSize)
{
    if (HAIsRunning() == 1) {
        return HAGetSN(1, szSerial, cbSize);
    }
    if (VLIBCConfSupportDualHead() == 1) {
        return -1;
    }
    return DeviceSerialRead(szSerial, cbSize, VEXA_SERIAL_TYPE_CUSTOM_SERIAL);
}
