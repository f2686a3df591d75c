// What the log hears of a device that sends without line ends. Plain C++, no threads or clock
// of its own: the worker passes the time of each read in.
//
// The framer discards an unfinished line every 64 KiB; at full pty speed that is hundreds of
// times a second. So the first discard of a stretch is reported at once, later ones at most
// once a second while the stretch lasts, and the line end (or the port's close) that ends it
// brings one entry with the total discarded.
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

    // After each read fed to `framer`; lineEnded tells whether that feed cut a line. In one
    // feed the lines are cut before the rest is checked for length, so a line end there ends
    // the stretch before a new discard can start the next one.
    void afterFeed(const LineFramer& framer, bool lineEnded, Clock::time_point now, const Log& log);
    // The port is closed and the unfinished line dropped: a stretch under way ends.
    void portClosed(const Log& log);

  private:
    void endStretch(const Log& log);

    std::uint64_t overflowsSeen_ = 0;
    std::uint64_t discardedSeen_ = 0;
    std::uint64_t discardedAtStart_ = 0;
    bool inStretch_ = false;
    Clock::time_point lastNotice_{};
};

}  // namespace tolv
