// Raising and restoring a storage caller's process priorities.
//
// While the high-availability service runs, the storage request handlers of the web interface get
// a higher scheduling priority, the real-time I/O class and out-of-memory protection for the length
// of a library call (the priority bracket), and their own values back afterwards.
#pragma once

#include <climits>
#include <cstdint>

// The values a bracket raises to: nice -15, I/O class 1 (real time) level 0, oom_score_adj -900 and,
// only where oom_score_adj cannot be written, oom_adj -13.
inline constexpr int32_t HA_PRIORITY_RAISED_NICE = -15;
inline constexpr int32_t HA_PRIORITY_RAISED_IO = 8192;
inline constexpr int32_t HA_PRIORITY_RAISED_OOM_SCORE_ADJ = -900;
inline constexpr int32_t HA_PRIORITY_RAISED_OOM_ADJ = -13;
// An OOM value that was not read: never written back.
inline constexpr int32_t HA_PRIORITY_OOM_UNKNOWN = INT_MIN;

// A caller's saved values (before saving: 0, 0, INT_MIN, INT_MIN).
struct HA_PRIORITY {
    int32_t nice;        // as getpriority(PRIO_PROCESS, 0) gives it
    int32_t ioPriority;  // raw ioprio_get value: class in bits 13 and up, level in bits 0 to 12
    int32_t oomScoreAdj; // "/proc/self/oom_score_adj", or INT_MIN
    int32_t oomAdj;      // "/proc/self/oom_adj" (read only when oom_score_adj is not), or INT_MIN
};

// 1 when the service runs and the calling process's command line starts with
// "vexascgi_VEXA.Storage.CGI." or "vexascgi_VEXA.Core.Storage.", else 0.
int HACheckIfChangePriority(void);

// Reads the four values: 1 when nice, the I/O priority and one of the OOM values were read
// (oomAdj keeps what it held when oom_score_adj was read); 0 with 0x0D00 for a NULL pointer or
// 0x0A00 when neither OOM file gives a number.
int HAGetPriority(int *nice, int *ioPriority, int *oomScoreAdj, int *oomAdj);

// Sets the four values; an I/O priority of 0 to 8191 (no class) is set as best effort. oom_adj is
// written only when oom_score_adj is unknown or cannot be written. Failures are only recorded
// (0x0D00 for an unknown OOM value, 0x0B00 when no OOM value was written).
void HASetPriority(int nice, int ioPriority, int oomScoreAdj, int oomAdj);

// The priority bracket: an object of this type raises the values on construction when the caller is
// a storage caller and its values could be saved, and puts the saved values back when it goes out of
// scope, on every way out of the operation. Brackets nest.
//
//     int HASomething() { HAPriorityBracket bracket; ... }
struct HAPriorityBracket {
    HAPriorityBracket();
    ~HAPriorityBracket();
    HAPriorityBracket(const HAPriorityBracket &) = delete;
    HAPriorityBracket &operator=(const HAPriorityBracket &) = delete;

    HA_PRIORITY saved;
    bool raised;
};
