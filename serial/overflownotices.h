// What the log hears of a device that sends without line ends. Plain C++, no threads or clock
// of its own: the worker passes the time of each read in.
//
// At full pty speed an overlong line grows by megabytes a second, and every read of it is
// thrown away. So the start of such a line is reported at once, further discards of it at most
// once a second, and the line end (or the port's close) that ends it brings one entry with the
// total discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/lineframer.h"

namespace tolv {

class OverflowNotices {
  public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;
    static constexpr std::chrono::seconds kInterval{1};

    static std::string discardText();  // "Error: more than 65536 bytes without line end ..."
    static std::string totalText(std::uint64_t bytes);

    // One discard event of the framer, in stream order with the lines it hands over.
    void discarded(const LineFramer::Discard& d, Clock::time_point now, const Log& log);
    // The port is closed and the unfinished line dropped: an overlong line under way ends.
    void portClosed(const Log& log);

  private:
    void endStretch(const Log& log);

    std::uint64_t stretchBytes_ = 0;
    bool inStretch_ = false;
    Clock::time_point lastNotice_{};
};

}  // namespace tolv
