// Opening a real serial port for the simulator: raw, with the line settings of a device profile
// (the built-in one: 9600 baud, 8 data bits, even parity, 1 stop bit, no flow control). The
// program's own port class is not used: its contract (no exceptions, purge and modem lines on open)
// is the program's, not the device's. The termios names of speeds and sizes are the serial layer's.
#pragma once

#include <string>

#include "poll/profile.h"

namespace devsim {

// "ttyUSB1" opens /dev/ttyUSB1; a name with a slash is opened as given. Returns a non-blocking
// descriptor; throws std::system_error when the port cannot be opened, locked or configured, or
// when termios has no name for the speed or the data bits. A pty keeps no parity setting and
// always 8 data bits; that is accepted, and *note (if given) then says so.
int openPort(const std::string& name, std::string* note = nullptr,
             const tolv::LineSettings& line = tolv::builtinProfile().line);

// The path openPort opens for name.
std::string portPath(const std::string& name);

}  // namespace devsim
