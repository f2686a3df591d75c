// The session files: one file per program start in the log folder, named after the start time,
// holding every entry of that session (LogStore writes it). The folder is kept bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

class LogStore;

// Retention: after a new session file is opened, the older session files are kept newest first
// as long as there are fewer than maxFiles files in all (the new one included) and the older
// ones take no more than maxBytes together; the rest, oldest first, are removed. The file being
// written, and any file another running instance still writes, is never removed, and a session
// is never trimmed.
struct SessionRetention {
    std::size_t maxFiles = 20;
    std::uint64_t maxBytes = std::uint64_t{256} << 20;
};

// "2024-05-01_09-41-07.log" for a start at that local time; `seq` > 1 adds "-2", "-3" ... for
// a second start within the same second.
std::string sessionFileName(const std::tm& localStart, int seq = 1);
bool isSessionFileName(std::string_view name);

// Creates the folder if needed, opens a new session file named after `start` in it for the
// store, then applies the retention. Returns an empty text, or the log entry that says why the
// log stays in memory.
std::string openSessionLog(LogStore& store, const std::filesystem::path& folder, std::time_t start,
                           const SessionRetention& keep = {});

// The file beside a session file that holds its entries' details (EventLog): the same name with
// ".details" for ".log". It goes with its session file.
std::filesystem::path detailFileOf(const std::filesystem::path& sessionFile);

// Removes session files of `folder` beyond `keep`, never `current`; returns the removed ones.
std::vector<std::filesystem::path> pruneSessionLogs(const std::filesystem::path& folder,
                                                    const std::filesystem::path& current,
                                                    const SessionRetention& keep);

}  // namespace tolv
