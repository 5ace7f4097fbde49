#include "platform_internal.h"

#include <sys/ioctl.h>

#include <ctime>

namespace {

// Seconds to add to a local time to reach UTC, judged at this moment: the zone's standard offset
// less the daylight-saving shift in force now.
int32_t LocalToUtcSeconds()
{
    tzset();
    const time_t now = time(nullptr);
    tm local{};
    int32_t dstShift = 0;
    if (localtime_r(&now, &local) != nullptr && local.tm_isdst > 0) {
        local.tm_isdst = 0;
        const time_t asStandard = mktime(&local);
        if (asStandard != static_cast<time_t>(-1)) {
            dstShift = static_cast<int32_t>(asStandard - now);
        }
    }
    return static_cast<int32_t>(timezone) - dstShift;
}

// The weekday bit b of a time whose UTC day is `move` days after the day before (0: the day
// before, 1: the same day, 2: the day after) becomes entry move + b; the ends wrap the week.
constexpr uint8_t kDayMove[9] = {0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x01};

bool ConvertEntry(const AUTO_POWER_ON_ENTRY &in, int32_t hourShift, int32_t minuteShift,
                  AUTO_POWER_ON_ENTRY *pOut)
{
    const int32_t m = in.minute + minuteShift;
    int32_t h = in.hour;
    if (m < 0) {
        h -= 1;
    } else if (m > 59) {
        h += 1;
    }
    const int32_t hh = h + hourShift + 24;
    // Only a zone more than a day away from UTC moves a time by more than a day.
    if (hh < 0 || hh >= 72) {
        return false;
    }
    const int32_t move = hh / 24;
    pOut->minute = static_cast<uint8_t>((m + 60) % 60);
    pOut->hour = static_cast<uint8_t>(hh % 24);
    pOut->weekdays = 0;
    for (int32_t b = 0; b < 7; ++b) {
        if (in.weekdays & (1u << b)) {
            pOut->weekdays |= kDayMove[move + b];
        }
    }
    return true;
}

bool InRecord(const AUTO_POWER_ON_SCHEDULE &s)
{
    if (s.count < 0 || s.count > AUTO_POWER_ON_MAX_ENTRIES) {
        return false;
    }
    for (int32_t i = 0; i < s.count; ++i) {
        if (s.entries[i].minute > 59 || s.entries[i].hour > 23) {
            return false;
        }
    }
    return true;
}

} // namespace

int VEXAExternalAutoPowerOnHwSet(const AUTO_POWER_ON_SCHEDULE *pSchedule)
{
    // A count past the record would read past the caller's entries and send times the controller
    // cannot keep: refused like a missing schedule.
    if (pSchedule == nullptr || (pSchedule->enabled != 0 && !InRecord(*pSchedule))) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBFd fd(VEXABiosOpen());
    if (!fd) {
        return -1;
    }
    // The request is read-write: the device gets a copy, never the caller's record.
    AUTO_POWER_ON_SCHEDULE send = *pSchedule;
    if (pSchedule->enabled != 0) {
        send = AUTO_POWER_ON_SCHEDULE{};
        send.count = pSchedule->count;
        send.enabled = pSchedule->enabled;
        const int32_t s = LocalToUtcSeconds();
        const int32_t hourShift = s / 3600;
        const int32_t minuteShift = (s % 3600) / 60;
        for (int32_t i = 0; i < pSchedule->count; ++i) {
            if (!ConvertEntry(pSchedule->entries[i], hourShift, minuteShift, &send.entries[i])) {
                return -1;
            }
        }
    }
    if (ioctl(fd.get(), VEXA_BIOS_SET_SCHEDULE, &send) < 0) {
        return -1;
    }
    (void)VEXAHwCommandSend(pSchedule->enabled != 0 ? VEXA_HW_CMD_SCHEDULE_ON : VEXA_HW_CMD_SCHEDULE_OFF, 0,
                            nullptr);
    return 0;
}
