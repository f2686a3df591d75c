#include "tools/devsim/port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "serial/termiosline_posix.h"

namespace devsim {

std::string portPath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

int openPort(const std::string& name, std::string* note, const tolv::LineSettings& line) {
    const std::string path = portPath(name);
    const std::optional<speed_t> speed = tolv::termiosSpeed(line.speed);
    if (!speed) {
        throw std::system_error(EINVAL, std::generic_category(),
                                std::to_string(line.speed) + " baud for " + path);
    }
    const std::optional<tcflag_t> size = tolv::termiosSize(line.dataBits);
    if (!size) {
        throw std::system_error(EINVAL, std::generic_category(),
                                std::to_string(line.dataBits) + " data bits for " + path);
    }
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
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS | CSIZE);
    tio.c_cflag |= *size | CLOCAL | CREAD;
    if (line.parity != tolv::Parity::None)
        tio.c_cflag |= PARENB;
    if (line.parity == tolv::Parity::Odd)
        tio.c_cflag |= PARODD;
    if (line.stopBits != tolv::StopBits::One)
        tio.c_cflag |= CSTOPB;
    if (line.flowControl == tolv::FlowControl::RtsCts)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (line.flowControl == tolv::FlowControl::XonXoff)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    // glibc reads the settings back and reports EINVAL when PARENB or CSIZE did not stick, which
    // is always the case on a pty for parity and sizes below 8 (though not always on the first
    // open). Accept the port when speed, reading and raw mode hold.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && errno != EINVAL)
        fail("tcsetattr");
    termios got{};
    if (::tcgetattr(fd, &got) != 0)
        fail("tcgetattr");
    const bool rest =
        (got.c_cflag & CREAD) && ::cfgetospeed(&got) == *speed && !(got.c_lflag & ICANON);
    if (!rest) {
        errno = EINVAL;
        fail("tcsetattr");
    }
    if (note) {
        if (line.parity != tolv::Parity::None && !(got.c_cflag & PARENB))
            *note = path + ": no parity on this port (a pty?)";
        else if ((got.c_cflag & CSIZE) != *size)
            *note = path + ": " + std::to_string(line.dataBits) +
                    " data bits not kept on this port (a pty?)";
    }
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

}  // namespace devsim
