// The event log of one program run: its store (LogStore), the session file the store writes,
// and the detail some entries carry (a number the log does not read itself, such as where a
// wrong reply's bytes start). The session owns it; views read it through const access. Plain
// C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "log/logstore.h"
#include "log/sessionlog.h"

namespace tolv {

class LogFile;

// The details are kept on disk beside the session file, in "<session>.details" (made at the
// first run or with the first detail, and so the mark of a session file that holds a run, as
// SessionRetention tells): one record of 12 bytes per entry that has one (the entry's arrival
// index, 8 bytes, and the detail, 4 bytes, both little-endian), in arrival order, so an entry's
// detail is found by a binary search of the file and the process keeps nothing per detail. Without
// a session file, or once writing the details file failed, the details are kept in memory instead.
//
// Not thread-safe: one thread adds and reads.
class EventLog {
  public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Keeps the log in a new session file in `folder` named after `start`, as text (one stamped
    // line per entry, LogFormat::Text), and the details beside it; then applies `keep` to the
    // folder. Returns an empty text, or the entry that says why the log stays in memory.
    std::string openSession(const std::filesystem::path& folder, std::time_t start,
                            const SessionRetention& keep = {});

    // Before the first entry: the store keeps no index to read entries back by
    // (LogStore::setFlat); the details are still written.
    void setFlat() { store_.setFlat(); }

    // A run starts: from now on the session file counts as one that holds a run. Once is enough.
    void markRun();

    // Appends an entry as the newest one, with or without a detail; `at` stamps its line in the
    // session file (unset: now).
    void add(std::string_view entry, std::optional<WallTime> at = std::nullopt);
    void add(std::string_view entry, std::uint32_t detail,
             std::optional<WallTime> at = std::nullopt);
    // A line of the session file that is no entry (LogStore::addNote).
    void addNote(std::string_view text, std::optional<WallTime> at = std::nullopt) {
        store_.addNote(text, at);
    }

    // The detail an entry (arrival index) was added with; nullopt for other entries.
    std::optional<std::uint32_t> detail(std::size_t entry) const;
    // Heap bytes kept for details.
    std::size_t detailMemoryBytes() const;
    // Where the details go (the file is made with the first one); empty when they are kept in
    // memory.
    const std::filesystem::path& detailPath() const { return detailPath_; }

    const LogStore& store() const { return store_; }

    // After a read of the session file came back short: goes on in a fresh file if the file is
    // no longer as written (LogStore::checkFile).
    bool checkFile() { return store_.checkFile(); }
    // Why the session file or the details file is no longer written, once each.
    std::optional<std::string> takeNotice();

  private:
    std::optional<std::uint32_t> fileDetail(std::size_t entry) const;
    void makeDetailFile();

    LogStore store_;
    std::unique_ptr<LogFile> detailFile_;
    std::filesystem::path detailPath_;
    bool writingDetails_ = false;
    std::uint64_t detailRecords_ = 0;  // records in the file
    // Details kept in memory: each entry with one (ascending) and its detail.
    MonotonicIndex memoryEntries_;
    BlockArray<std::uint32_t> memoryDetails_;
    std::optional<std::string> notice_;
};

// The details file that belongs to a session file.
std::filesystem::path detailFileOf(const std::filesystem::path& sessionFile);

}  // namespace tolv
