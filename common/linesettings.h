// A serial line's settings as one value, from a device profile through the poll session down to
// the serial port, and as the log and the files show it. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <string>

namespace tolv {

enum class Parity { None, Even, Odd };

// More than one stop bit is what the UART makes of it: one and a half with 5 data bits, two with
// 6 to 8, whichever of OnePointFive and Two is asked for.
enum class StopBits { One, OnePointFive, Two };

// The driver's flow control; with none the program's own pacing is all there is.
enum class FlowControl { None, RtsCts, XonXoff };

struct LineSettings {
    static constexpr std::int32_t kMinSpeed = 50;  // the speeds a profile may give
    static constexpr std::int32_t kMaxSpeed = 4000000;

    std::int32_t speed = 9600;  // baud
    std::int32_t dataBits = 8;  // 5..8
    Parity parity = Parity::Even;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;
    // The levels RTS and DTR are set to after opening (SerialPort::setRts, setDtr); with RTS/CTS
    // the driver alone moves RTS.
    bool rts = true;
    bool dtr = true;

    bool operator==(const LineSettings&) const = default;
};

// "9600 8E1", "300 5N1.5": speed, data bits, parity letter, stop bits.
std::string lineFrameText(const LineSettings& line);
// "RTS/CTS", "XON/XOFF", or "" for none.
std::string flowControlText(FlowControl flow);
// The frame, then a blank and the flow control if any: "19200 7O2 RTS/CTS". How the log's run
// lines and the run report show a line.
std::string lineSettingsText(const LineSettings& line);

}  // namespace tolv
