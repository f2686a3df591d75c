/*
 * Keeps log entries in a store and, for some of them, a 32-bit detail found again by the entry's
 * index. Details go as fixed-size records to a file beside the session's log, or to two parallel
 * in-memory lists when that file is not available. openSession sets the file's path, and markRun
 * or the first detail creates it. After a failed write the file serves reading alone, and later
 * details go to memory.
 */
#include "log/eventlog.h"

#include <array>

#include "platform/errortext.h"
#include "platform/fileio.h"

namespace tolv {

namespace {

constexpr std::size_t kRecordSize = 12;
using Record = std::array<char, kRecordSize>;

// The bytes are laid out lowest first, whatever the machine's own order: eight for the entry
// index, then four for the detail. Index 258 begins 02 01 00. recordEntry and recordDetail must
// mirror any change here.
Record makeRecord(std::uint64_t entry, std::uint32_t detail) {
    Record r{};
    for (std::size_t i = 0; i < 8; ++i)
        r[i] = static_cast<char>((entry >> (8 * i)) & 0xFF);
    for (std::size_t i = 0; i < 4; ++i)
        r[8 + i] = static_cast<char>((detail >> (8 * i)) & 0xFF);
    return r;
}

std::uint64_t recordEntry(const Record& r) {
    std::uint64_t v = 0;
    // Without the unsigned char step a byte from 0x80 up could be sign-extended and set all the
    // higher bits.
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::uint64_t{static_cast<unsigned char>(r[i])} << (8 * i);
    return v;
}

std::uint32_t recordDetail(const Record& r) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t{static_cast<unsigned char>(r[8 + i])} << (8 * i);
    return v;
}

}  // namespace

EventLog::EventLog() = default;
EventLog::~EventLog() = default;

std::string EventLog::openSession(const std::filesystem::path& folder, std::time_t start,
                                  const SessionRetention& keep) {
    std::string why = openSessionLog(store_, folder, start, keep);
    // The file is made at the first run (markRun) or with the first detail, whichever comes
    // first: a session that never runs has none.
    if (why.empty()) {
        store_.setFormat(LogFormat::Text);
        detailPath_ = detailFileOf(store_.filePath());
    }
    return why;
}

void EventLog::add(std::string_view entry, std::optional<WallTime> at) {
    store_.add(entry, at);
}

void EventLog::markRun() {
    makeDetailFile();
}

void EventLog::makeDetailFile() {
    // An empty path means no session was opened or an earlier attempt failed. Clearing it on
    // failure below stops a new attempt with every detail.
    if (detailFile_ || detailPath_.empty())
        return;
    auto file = std::make_unique<LogFile>();
    // Without the file the details stay in memory, as they would without a session file.
    if (file->createNew(detailPath_)) {
        detailFile_ = std::move(file);
        writingDetails_ = true;
    } else {
        detailPath_.clear();
    }
}

void EventLog::add(std::string_view entry, std::uint32_t detail, std::optional<WallTime> at) {
    // Taken before the entry is stored, the count is the index the entry is about to get. Each
    // path below therefore adds to the store last and exactly once.
    const std::size_t index = store_.entryCount();
    makeDetailFile();
    if (writingDetails_) {
        const Record r = makeRecord(index, detail);
        if (detailFile_->append(std::string_view(r.data(), r.size()), {})) {
            ++detailRecords_;
            store_.add(entry, at);
            return;
        }
        // Read before truncate, another operation on the same file that might replace the error.
        const int err = detailFile_->error();
        // A torn record is cut off again; the records before it stay readable.
        detailFile_->truncate(detailRecords_ * kRecordSize);
        notice_ = "Error: Log file " + pathText(detailPath_) + ": " + systemErrorText(err) +
                  "; new details are kept in memory only";
        detailPath_.clear();
        // The file object stays open, so fileDetail can still find the records written so far.
        writingDetails_ = false;
    }
    memoryEntries_.push(index);
    memoryDetails_.push(detail);
    store_.add(entry, at);
}

std::optional<std::uint32_t> EventLog::fileDetail(std::size_t entry) const {
    // Last record whose entry is <= `entry`.
    std::uint64_t lo = 0;
    std::uint64_t hi = detailRecords_;
    Record r{};
    const auto read = [&](std::uint64_t i) {
        return detailFile_->readAt(i * kRecordSize, r.data(), r.size()) ==
               static_cast<long long>(r.size());
    };
    // Halves the range until lo is the first record whose index is not below the wanted one; this
    // relies on records being written in rising index order. With records for 2, 5 and 9, asking
    // for 5 ends at lo 1, a match, and asking for 6 ends at lo 2, which holds 9, so there is no
    // detail.
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (!read(mid))
            return std::nullopt;
        if (recordEntry(r) < entry) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The record is read again because r holds the last one probed, which need not be the one at
    // lo.
    if (lo == detailRecords_ || !read(lo) || recordEntry(r) != entry)
        return std::nullopt;
    return recordDetail(r);
}

// Looks in the file first, then in memory with the same kind of search. A detail is kept in one of
// the two places, never both, so the order does not change the answer.
std::optional<std::uint32_t> EventLog::detail(std::size_t entry) const {
    if (detailRecords_ > 0) {
        if (std::optional<std::uint32_t> d = fileDetail(entry))
            return d;
    }
    std::size_t lo = 0;
    std::size_t hi = memoryEntries_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (memoryEntries_[mid] < entry) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == memoryEntries_.size() || memoryEntries_[lo] != entry)
        return std::nullopt;
    return memoryDetails_[lo];
}

std::size_t EventLog::detailMemoryBytes() const {
    return memoryEntries_.memoryBytes() + memoryDetails_.memoryBytes();
}

std::optional<std::string> EventLog::takeNotice() {
    // The store's notice goes first; this class's own waits for a later call. The swap empties it,
    // so it is handed out once.
    if (std::optional<std::string> n = store_.takeNotice())
        return n;
    std::optional<std::string> n;
    n.swap(notice_);
    return n;
}

}  // namespace tolv
