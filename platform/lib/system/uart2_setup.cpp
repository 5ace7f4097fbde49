#include "platform_internal.h"

#include <termios.h>

int VEXAUart2Setup(int fd)
{
    if (fd < 0) {
        return -1;
    }
    // The controller speaks 9600 8N1 without flow control; input and output processing stay as
    // the port had them, only the local modes (echo, canonical input, signals) are all turned off.
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        tio = termios{};
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | PARENB | CSTOPB | CSIZE);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    // A port that refuses the settings still gets the command written; the controller is the
    // judge of what arrives.
    (void)tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
