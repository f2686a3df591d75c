// The command line of tolvaroch-cli, parsed into plain data. No Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/sessionlog.h"
#include "session/verdict.h"

namespace tolv::cli {

struct Options {
    enum class Mode { Run, List, Help, Version };
    Mode mode = Mode::Run;
    std::string port;                       // a port name ("ttyUSB0") or an absolute path
    std::vector<std::string> ports;         // every --port in order, `port` the first
    std::int64_t cycles = 0;                // 0: no limit
    std::chrono::milliseconds duration{0};  // 0: no limit
    bool raw = false;                       // messages unescaped
    bool json = false;                      // one JSON object per entry
    std::string logFile;                    // empty: none
    VerdictLimits limits;                   // what the run is judged by
    std::string junitFile;                  // empty: none
    std::string timelineFile;               // empty: none
    std::string reportFile;                 // the HTML report; empty: none
    std::chrono::milliseconds progress{0};  // 0: no progress lines
    bool force = false;                     // the system console too
    SessionRetention keep;                  // what the session file's start keeps of older ones
    bool reconnect = true;                  // a lost port is opened again while the run goes on
};

// Either options or the reason they are unusable.
struct Parsed {
    std::optional<Options> options;
    std::string error;
};

// `args` without the program name. "--opt VALUE" and "--opt=VALUE" are both accepted.
Parsed parseArgs(const std::vector<std::string>& args);

// "90s", "30m", "8h" (a whole number and one unit); nothing for anything else, zero included.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// The --timeline file of `port` when a run polls several ports: the last part of the port's
// name ("ttyUSB0" of "/dev/ttyUSB0") put before the file's extension ("run.csv" to
// "run-ttyUSB0.csv"), or added at its end when it has none.
std::string perPortFile(const std::string& file, const std::string& port);

// The text --help prints.
std::string usage();

}  // namespace tolv::cli
