/*
 * Builds the display text of a serial line in two parts, the frame and the flow control, which
 * lineSettingsText joins. The rts and dtr levels do not appear, so settings that differ in those
 * alone read the same.
 */
#include "common/linesettings.h"

namespace tolv {

std::string lineFrameText(const LineSettings& line) {
    std::string text = std::to_string(line.speed) + ' ' + std::to_string(line.dataBits);
    switch (line.parity) {
        case Parity::None:
            text += 'N';
            break;
        case Parity::Even:
            text += 'E';
            break;
        case Parity::Odd:
            text += 'O';
            break;
    }
    switch (line.stopBits) {
        case StopBits::One:
            text += '1';
            break;
        case StopBits::OnePointFive:
            text += "1.5";
            break;
        case StopBits::Two:
            text += '2';
            break;
    }
    return text;
}

std::string flowControlText(FlowControl flow) {
    switch (flow) {
        case FlowControl::RtsCts:
            return "RTS/CTS";
        case FlowControl::XonXoff:
            return "XON/XOFF";
        // None leaves the switch for the empty text below, which lineSettingsText takes as the
        // sign to add neither blank nor suffix.
        case FlowControl::None:
            break;
    }
    return {};
}

std::string lineSettingsText(const LineSettings& line) {
    std::string text = lineFrameText(line);
    const std::string flow = flowControlText(line.flowControl);
    if (!flow.empty())
        text += ' ' + flow;
    return text;
}

}  // namespace tolv
