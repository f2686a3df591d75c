// The termios constants for a line's speed and character size, for everything that opens a
// port on Linux: the serial port and the simulator serving a real port.
#pragma once

#include <termios.h>

#include <optional>

namespace tolv {

// B50 .. B4000000 for the speeds that have one; nothing for any other. glibc 2.36 takes no
// other speed (cfsetospeed() refuses it with EINVAL).
std::optional<speed_t> termiosSpeed(int baud);

// CS5 .. CS8 for 5 to 8 data bits; nothing for any other count.
std::optional<tcflag_t> termiosSize(int dataBits);

}  // namespace tolv
