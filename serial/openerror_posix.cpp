#include <cerrno>

#include "serial/openerror.h"

namespace tolv {

OpenRefusal openRefusal(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return OpenRefusal::NoPermission;
        case EBUSY:  // also what SerialPort makes of a port another holder has locked
            return OpenRefusal::Busy;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenRefusal::NoDevice;
        case ENOTTY:
            return OpenRefusal::NotSerial;
        default:
            return OpenRefusal::Other;
    }
}

std::string holderHint(std::string_view port) {
    // The device node the serial layer opens for this name (see SerialPort::open).
    std::string path = port.empty() || port.front() == '/' ? std::string() : std::string("/dev/");
    return " (fuser " + path.append(port) + " shows which)";
}

}  // namespace tolv
