/*
 * Builds the log texts for a port that failed to open or opened with less than was asked. The
 * error code goes through openRefusal(), which each OS defines for its own codes, and the
 * resulting cause picks the advice. The system's own wording comes first and stands alone when
 * there is no advice.
 */
#include "serial/openerror.h"

#include "platform/errortext.h"

namespace tolv {

namespace {

std::string advice(std::string_view port, int err) {
    switch (openRefusal(err)) {
        case OpenRefusal::NoPermission:
            return "serial ports belong to the group dialout: sudo usermod -aG dialout $USER, "
                   "then log in again";
        case OpenRefusal::Busy:
            // holderHint() brings its own leading space and brackets, or is empty, so no separator
            // is added here: on POSIX, ttyUSB0 gives "close it (fuser /dev/ttyUSB0 shows which)".
            return "another program holds the port; close it" + holderHint(port);
        case OpenRefusal::NoDevice:
            return "no such device; plug the adapter in, or choose another port";
        case OpenRefusal::NotSerial:
            return "not a serial port";
        case OpenRefusal::NoAnswer:
            return "the device does not answer; check the adapter and its driver";
        case OpenRefusal::DeviceFault:
            return "the adapter does not work; plug it in again, or reinstall its driver";
        case OpenRefusal::Other:
            break;
    }
    // Empty stands for no advice; openRefusalText() then leaves out the " - " as well.
    return {};
}

}  // namespace

std::string openErrorText(std::string_view port) {
    std::string text = "Error on open \"";
    text.append(port).append("\" Port");
    return text;
}

std::string openErrorText(std::string_view port, int err) {
    return openErrorText(port) + ": " + openRefusalText(port, err);
}

std::string parityDroppedText(std::string_view port) {
    std::string text = "Warning: the driver of ";
    text.append(port).append(" refused even parity; the port runs without parity");
    return text;
}

std::string lineRefusedText(std::string_view port, const LineSettings& line) {
    std::string text = "Error: the driver of ";
    text.append(port).append(" refused the line settings ").append(lineFrameText(line));
    const std::string flow = flowControlText(line.flowControl);
    // Without flow control the text is empty, and the message ends after the frame with no
    // trailing comma.
    if (!flow.empty())
        text.append(", ").append(flow);
    return text;
}

std::string openRefusalText(std::string_view port, int err) {
    std::string text = systemErrorText(err);
    const std::string what = advice(port, err);
    if (!what.empty())
        text.append(" - ").append(what);
    return text;
}

}  // namespace tolv
