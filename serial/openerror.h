// The event log's words for a port that did not open, or opened without all it asked for. Plain
// C++, no Qt.
#pragma once

#include <string>
#include <string_view>

#include "common/linesettings.h"

namespace tolv {

// Start with no port chosen (none found, none free): nothing is opened.
inline constexpr const char* kNoPortChosenMessage =
    "Error: No port chosen, so none is opened; choose one in the port menu (F4)";

// "Error on open "<port>" Port": the open sequence ended in an unexpected error.
std::string openErrorText(std::string_view port);

// The same followed by ": " and openRefusalText().
std::string openErrorText(std::string_view port, int err);

// "Warning: the driver of <port> refused even parity; the port runs without parity": the port
// opened, but SerialPort::parityDropped().
std::string parityDroppedText(std::string_view port);

// "Error: the driver of <port> refused the line settings 19200 7O2" (", XON/XOFF" or ", RTS/CTS"
// added for flow control): SerialPort::setLine() failed, and the line runs as before.
std::string lineRefusedText(std::string_view port, const LineSettings& line);

// Why the system refused the open: its own words for `err` (as SerialPort::openError() records
// it: an errno, on Windows a GetLastError() code) and, for the causes people meet every day,
// " - " and what to do about them (permission, a port held by another program, a device that is
// not there, a device that is no serial port, an adapter that does not answer or does not work).
std::string openRefusalText(std::string_view port, int err);

// The causes that come with advice, and which error codes mean them on this OS
// (openerror_posix.cpp, openerror_win.cpp).
enum class OpenRefusal { Other, NoPermission, Busy, NoDevice, NotSerial, NoAnswer, DeviceFault };
OpenRefusal openRefusal(int err);
// What the advice for a busy port adds on this OS: how to find the holder, or "".
std::string holderHint(std::string_view port);

}  // namespace tolv
