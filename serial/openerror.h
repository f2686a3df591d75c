// The event log's words for a port that did not open. Plain C++, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

// "Error on open "<port>" Port": the open sequence ended in an unexpected error.
std::string openErrorText(std::string_view port);

// The same followed by ": " and why the system refused the open: its own words for `err` (an
// errno, as SerialPort::openError() records it) and, for the causes people meet every day, what
// to do about them (permission, a port held by another program, a device that is not there).
std::string openErrorText(std::string_view port, int err);

}  // namespace tolv
