#include "tools/devsim/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace devsim {

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A pty starts as a terminal, with echo and line editing; a serial line has neither. With the
    // kept slave, echo would even answer the device's own bytes once the program has closed the
    // port (and put back what it found).
    termios line{};
    if (tcgetattr(slave_, &line) == 0) {
        cfmakeraw(&line);
        tcsetattr(slave_, TCSANOW, &line);
    }
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    hangUp();
}

void PtyPair::hangUp() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

}  // namespace devsim
