#include "tools/devsim/port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace devsim {

std::string portPath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

int openPort(const std::string& name, std::string* note) {
    const std::string path = portPath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), std::string(what) + " " + path);
    };
    // A second simulator (or anyone else honouring the lock) on the same port would steal bytes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        fail("lock");

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(PARODD | CSTOPB | CRTSCTS | CSIZE);
    tio.c_cflag |= PARENB | CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // glibc reads the settings back and reports EINVAL when PARENB did not stick, which is
    // always the case on a pty (though not always on the first open). Accept the port when
    // everything else holds.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && errno != EINVAL)
        fail("tcsetattr");
    termios got{};
    if (::tcgetattr(fd, &got) != 0)
        fail("tcgetattr");
    const bool rest = (got.c_cflag & CSIZE) == CS8 && (got.c_cflag & CREAD) &&
                      ::cfgetospeed(&got) == B9600 && !(got.c_lflag & ICANON);
    if (!rest) {
        errno = EINVAL;
        fail("tcsetattr");
    }
    if (!(got.c_cflag & PARENB) && note)
        *note = path + ": no parity on this port (a pty?)";
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

}  // namespace devsim
