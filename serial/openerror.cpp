#include "serial/openerror.h"

#include <cerrno>
#include <system_error>

namespace tolv {

namespace {

// The device node the serial layer opens for this name (see SerialPort::open).
std::string devicePath(std::string_view port) {
    std::string path = port.empty() || port.front() == '/' ? std::string() : std::string("/dev/");
    return path.append(port);
}

std::string advice(std::string_view port, int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "serial ports belong to the group dialout: sudo usermod -aG dialout $USER, "
                   "then log in again";
        case EBUSY:
            return "another program holds the port; close it (fuser " + devicePath(port) +
                   " shows which)";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device; plug the adapter in, or choose another port";
        case ENOTTY:
            return "not a serial port";
        default:
            return {};
    }
}

}  // namespace

std::string openErrorText(std::string_view port) {
    std::string text = "Error on open \"";
    text.append(port).append("\" Port");
    return text;
}

std::string openErrorText(std::string_view port, int err) {
    std::string text = openErrorText(port);
    text += ": ";
    text += std::generic_category().message(err);
    const std::string what = advice(port, err);
    if (!what.empty())
        text.append(" - ").append(what);
    return text;
}

}  // namespace tolv
