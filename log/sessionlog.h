// The session files: one file per program start in the log folder, named after the start time,
// holding every entry of that session (LogStore writes it). The folder is kept bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

class LogStore;

// Retention, applied to the folder when a new session file is opened.
//
// A session file holds a run when a run was started while it was written. The session tells
// the log so at the start of a run (EventLog::markRun), and the log then makes the file's
// details file if it is not there yet; so a session file holds a run exactly when its details
// file exists. (Wrong replies, the entries with details, come in runs; one logged outside a run
// would merely make its file count as a run's.) A file without one is read as far as its first
// stamp: one of an older version, whose lines begin with the time of day only, counts as a
// run's, since nothing tells.
//
// Run files are kept by age and size: newest first (by the start time in the name), each stays
// while it was last written no more than maxAge before the new session's start and the ones
// kept so far, this one included, take no more than maxBytes together (details files counted);
// once one has to go, every older one goes too. Files without a run (a window opened and closed)
// never count against them: the newest maxRunless of them stay while they were last written no
// more than runlessAge before the start, the others go. Never removed: the file being written,
// any file another running instance still writes (it stays whatever the limits say), and files
// of the folder that are not session files. A session file that goes takes its details file
// with it; a session is never trimmed.
struct SessionRetention {
    std::chrono::seconds maxAge = std::chrono::hours(24 * 30);
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
    std::size_t maxRunless = 20;
    std::chrono::seconds runlessAge = std::chrono::hours(24 * 7);
};

// The age and size limits as the runner's options and the window's settings give them.
// Days: a whole number from 1 to kMaxKeepDays. Size: a whole number from 1 up, of bytes or,
// with the suffix K, M or G, of KiB, MiB or GiB ("500M", "2G"), up to 1 PiB.
inline constexpr std::int64_t kMaxKeepDays = 36600;  // a hundred years
std::optional<std::chrono::seconds> parseKeepDays(std::string_view text);
std::optional<std::uint64_t> parseKeepSize(std::string_view text);

// "2024-05-01_09-41-07.log" for a start at that local time; `seq` > 1 adds "-2", "-3" ... for
// a second start within the same second.
std::string sessionFileName(const std::tm& localStart, int seq = 1);
bool isSessionFileName(std::string_view name);

// Creates the folder if needed, opens a new session file named after `start` in it for the
// store, then applies the retention with ages measured from `start`. Returns an empty text, or the
// log entry that says why the log stays in memory.
std::string openSessionLog(LogStore& store, const std::filesystem::path& folder, std::time_t start,
                           const SessionRetention& keep = {});

// The file beside a session file that holds its entries' details (EventLog): the same name with
// ".details" for ".log". It goes with its session file.
std::filesystem::path detailFileOf(const std::filesystem::path& sessionFile);

// Removes session files of `folder` beyond `keep`, never `current`; `now` is the time ages are
// measured from. Returns the removed session files.
std::vector<std::filesystem::path> pruneSessionLogs(const std::filesystem::path& folder,
                                                    const std::filesystem::path& current,
                                                    const SessionRetention& keep,
                                                    std::filesystem::file_time_type now);

}  // namespace tolv
