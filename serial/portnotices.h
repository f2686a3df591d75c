// What the log hears of a port's faults during a run, judged from what the port object tells
// after each of the worker's passes. Plain C++, no threads of its own.
//
// A lost port is reported once until it works again; when its driver kept a request (Windows),
// advice follows, since only a replug or a restart frees such a port. Failed writes are
// reported by the first of each run of them: a run ends when a write moves bytes again, or with
// the port's close. Reads do not end it, so a device that keeps talking cannot hide a write
// path that keeps failing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolv {

// The notice of a port that failed during a run (unplugged, hung up); it stays closed for the
// rest of the run.
inline constexpr const char* kPortLostMessage = "Error: COM Port lost";

class PortNotices {
  public:
    using Log = std::function<void(const std::string&)>;

    // The port's state after a pass: SerialPort's brokenPort(), requestKept(), writeErrors(),
    // lastWriteError() and bytesWritten(). The counters only grow.
    struct Seen {
        bool broken = false;
        bool requestKept = false;
        std::uint64_t writeErrors = 0;
        int lastWriteError = 0;
        std::uint64_t bytesWritten = 0;
    };

    static std::string writeErrorText(int error);  // "Error: COM Port write failed: ..."
    static std::string requestKeptText();          // the advice after a kept request

    void watch(const Seen& now, const Log& log);
    // The port is closed: the next open starts with no run of failed writes.
    void portClosed();

  private:
    bool brokenReported_ = false;
    bool writesFailing_ = false;
    std::uint64_t writeErrors_ = 0;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace tolv
