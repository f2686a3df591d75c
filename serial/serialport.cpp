// SerialPort's members that are alike on every OS; the OS code is in serialport_<os>.cpp.
#include "serial/serialport.h"

namespace tolv {

void SerialPort::open(const std::string& name) noexcept {
    openPort(name);
    wake();  // the worker now has a port to serve
}

void SerialPort::close() noexcept {
    closePort();
    wake();  // the worker has no port to serve any more
}

}  // namespace tolv
