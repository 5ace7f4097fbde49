// What the storage device's kernel and clock would do for the power-controller code, stood up
// inside the test executable by link-time interposition of ioctl, sleep, usleep and time.
//
// Runs (sandbox::Device::run) are forked children: set the controls inside the run function. Each
// request on "/dev/vexabios" and each pause is written to the run's standard output, one line per
// event, in the order they happen:
//   "ioctl <request in hex> <argument bytes in hex>"  (the bytes as the device received them)
//   "sleep <seconds>", "usleep <microseconds>"
// The hardware-control device is any file at "/dev/vexabios"; a request on a descriptor not opened
// read-write is refused with EBADF. Other descriptors and calls pass through untouched.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Controls {
    unsigned long failRequest = 0;    // this request answers -1 with EIO (still logged)
    unsigned char clock[3] = {};      // seconds, minutes, hours of the hardware clock
    std::optional<time_t> now;        // what time() answers; unset: the real time
    bool fakePauses = false;          // sleep/usleep only log, they do not wait
    std::function<void(int)> onSleep; // called with the count of sleep() calls so far
};

// The controls of this process (set them inside a run).
Controls &controls();

// One logged device request, parsed back from a run's output.
struct Request {
    unsigned long request = 0;
    std::vector<unsigned char> bytes;
};
std::vector<Request> Requests(const std::string &out);
// The pause lines of a run's output, as written.
std::vector<std::string> Pauses(const std::string &out);

// Seconds since the epoch of a UTC date and time.
time_t Utc(int year, int month, int day, int hour, int minute, int second);

} // namespace standin
