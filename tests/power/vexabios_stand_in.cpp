/*
 * Stands in for the device kernel and the clock by defining ioctl, sleep, usleep and time in the
 * test executable, so calls to them land here instead of in the C library. An ioctl on a
 * descriptor whose link names "/dev/vexabios" goes to BiosRequest, which logs a line and answers
 * from the shared Controls; other descriptors go on to the next ioctl in link order. Requests and
 * Pauses read the logged lines back from a run's captured output.
 */
#include "vexabios_stand_in.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace standin {

// A function-local static, built on first use; a forked run changes only its own copy.
Controls &controls()
{
    static Controls c;
    return c;
}

namespace {

// Through stdio, so the lines keep their place among what the run prints itself.
void Emit(const std::string &line)
{
    // Flushed at once so no line is still in the stdio buffer when the run's output is collected.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool IsBios(int fd)
{
    char link[64];
    char target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not add a terminator, so one byte is held back for it below; a failed or empty
    // link counts as not the device.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    return strcmp(target, "/dev/vexabios") == 0;
}

int BiosRequest(int fd, unsigned long request, unsigned char *arg)
{
    // _IOC_SIZE takes the argument length from the request's size field; that many bytes are
    // filled and logged.
    const size_t size = _IOC_SIZE(request);
    // For this request the argument is zeroed and its first bytes copied from controls().clock
    // before the line is built, so the log shows what the caller reads back; a request set to fail
    // is left as passed.
    if (request == 0xc0074b05 && controls().failRequest != request) {
        memset(arg, 0, size);
        memcpy(arg, controls().clock, sizeof controls().clock);
    }
    std::string line;
    char hex[32];
    snprintf(hex, sizeof hex, "ioctl %lx ", request);
    line = hex;
    for (size_t i = 0; i < size; ++i) {
        snprintf(hex, sizeof hex, "%02x", arg[i]);
        line += hex;
    }
    // The line exists before this check, so a refused request is still logged, with " refused"
    // added, and fails with EBADF before failRequest is consulted.
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
        Emit(line + " refused");
        errno = EBADF;
        return -1;
    }
    Emit(line);
    if (controls().failRequest == request) {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace

std::vector<Request> Requests(const std::string &out)
{
    std::vector<Request> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ioctl ", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(6));
        std::string req, bytes;
        // Only two fields are read, so a line ending in " refused" comes back like any other.
        fields >> req >> bytes;
        Request r;
        r.request = std::stoul(req, nullptr, 16);
        // Two hex digits per byte: "0a0b" gives {0x0a, 0x0b}; an odd final digit is dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            r.bytes.push_back(static_cast<unsigned char>(std::stoul(bytes.substr(i, 2), nullptr, 16)));
        }
        found.push_back(r);
    }
    return found;
}

std::vector<std::string> Pauses(const std::string &out)
{
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sleep ", 0) == 0 || line.rfind("usleep ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    // tm counts years from 1900 and months from zero; timegm reads the fields as UTC.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

} // namespace standin

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    // Exactly one argument is read, and it is forwarded as a pointer.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (standin::IsBios(fd)) {
        return standin::BiosRequest(fd, request, static_cast<unsigned char *>(arg));
    }
    using Real = int (*)(int, unsigned long, ...);
    // Resolved once, on the first call that is not for the device.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

extern "C" unsigned int sleep(unsigned int seconds)
{
    if (standin::controls().fakePauses) {
        // Counts over the whole process and is never reset, so onSleep sees 1, 2, 3 for successive
        // faked sleeps; 0 is returned as if the full time passed.
        static int calls = 0;
        standin::Emit("sleep " + std::to_string(seconds));
        if (standin::controls().onSleep) {
            standin::controls().onSleep(++calls);
        }
        return 0;
    }
    timespec ts{static_cast<time_t>(seconds), 0};
    // nanosleep stores the time left in ts, so an interrupted wait resumes for the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

extern "C" int usleep(useconds_t us)
{
    if (standin::controls().fakePauses) {
        standin::Emit("usleep " + std::to_string(us));
        return 0;
    }
    // 1500000 us becomes 1 s and 500000000 ns; unlike sleep, an interrupted wait is not resumed.
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    return nanosleep(&ts, nullptr);
}

extern "C" time_t time(time_t *pt) noexcept
{
    time_t now;
    // A set now wins; otherwise the whole seconds of CLOCK_REALTIME.
    if (standin::controls().now) {
        now = *standin::controls().now;
    } else {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (pt != nullptr) {
        *pt = now;
    }
    return now;
}
