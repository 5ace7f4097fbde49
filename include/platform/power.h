// Power controller: the weekly power-on schedule and single controller commands. The schedule
// always goes to the hardware-control device; commands go there too, except on models with
// "supportuart2", where they are characters on the second serial port.
#pragma once

#include "platform/kernel.h"

#include <cstddef>
#include <cstdint>

inline constexpr const char *VEXA_DEV_UART2 = "/dev/ttyS1";

inline constexpr int32_t AUTO_POWER_ON_MAX_ENTRIES = 100;

// One power-on time. The weekday mask has one bit per day (bits 0 to 6, bit b+1 the day after
// bit b, bit 0 the day after bit 6); which day bit 0 names is the controller's business.
struct AUTO_POWER_ON_ENTRY {
    uint8_t minute;   // 0 to 59
    uint8_t hour;     // 0 to 23
    uint8_t weekdays; // bits 0 to 6
};
static_assert(sizeof(AUTO_POWER_ON_ENTRY) == 3);

// The schedule handed to the hardware-control device (VEXA_BIOS_SET_SCHEDULE, 308 bytes,
// little-endian). Callers give local times; the controller receives UTC.
struct AUTO_POWER_ON_SCHEDULE {
    int32_t count;   // entries in use, 0 to AUTO_POWER_ON_MAX_ENTRIES
    int32_t enabled; // 0: schedule off
    AUTO_POWER_ON_ENTRY entries[AUTO_POWER_ON_MAX_ENTRIES];
};
static_assert(sizeof(AUTO_POWER_ON_SCHEDULE) == 308);
static_assert(offsetof(AUTO_POWER_ON_SCHEDULE, enabled) == 4 &&
              offsetof(AUTO_POWER_ON_SCHEDULE, entries) == 8);

// The command record of VEXA_BIOS_COMMAND (136 bytes).
inline constexpr size_t HW_COMMAND_DATA_SIZE = 128;
struct HW_COMMAND {
    uint32_t code;
    int32_t length;                  // the caller's data length
    char data[HW_COMMAND_DATA_SIZE]; // at most 127 bytes of text; the last byte stays 0
};
static_assert(sizeof(HW_COMMAND) == 136);
static_assert(offsetof(HW_COMMAND, length) == 4 && offsetof(HW_COMMAND, data) == 8);

// Controller commands the schedule follows with: the schedule is on, or off.
inline constexpr uint32_t VEXA_HW_CMD_SCHEDULE_ON = 0x5700;
inline constexpr uint32_t VEXA_HW_CMD_SCHEDULE_OFF = 0x5701;

// Programs the schedule (times in local time, converted to UTC here when it is enabled) and then
// sends VEXA_HW_CMD_SCHEDULE_ON or _OFF, whose result is not looked at: 0, or -1 (0x0D00 recorded
// for a missing schedule, or an enabled one whose count or times lie outside the record).
int VEXAExternalAutoPowerOnHwSet(const AUTO_POWER_ON_SCHEDULE *pSchedule);

// Sends one controller command: 0 or -1 on a serial model, the request's result on the others.
// pData may be NULL only with a length of 0; a negative length sends nothing and answers 0.
int VEXAHwCommandSend(uint32_t code, int32_t length, const void *pData);

// "/dev/vexabios" opened read-write, or -1.
int VEXABiosOpen();

// Sets the second serial port's line to 9600 baud, 8N1, no flow control, raw local modes: 0, or
// -1 for a negative descriptor.
int VEXAUart2Setup(int fd);
