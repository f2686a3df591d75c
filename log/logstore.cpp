/*
 * Treats the log as one stream of bytes in arrival order, with a newline after each entry or note.
 * The front of the stream lies in the session file, or in several once a file had to be given up;
 * what follows fileEnd_ lies in memory chunks. add() appends and indexes an entry, and reads go
 * from a visual line to its entry, then through entryView() and bytesAt() to readRaw(). Visual
 * lines count from the newest entry down, the index from the oldest up. File, format and flat mode
 * are set before the first entry.
 */
#include "log/logstore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/escape.h"
#include "log/logtext.h"
#include "platform/errortext.h"
#include "platform/fileio.h"
#include "platform/timetext.h"

namespace tolv {

std::string fileStamp(WallTime at) {
    // Rounds down, not towards zero, so the milliseconds are not negative before 1970 either:
    // -0.25 s gives second -1 and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at - seconds).count();
    const std::tm t = localTime(std::chrono::system_clock::to_time_t(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(millis));
    return text;
}

// The counterpart of fileLineText(), which must get the same text back: add() counts an entry's
// lines before this encoding, walkLines() after decoding.
std::string fileLine(WallTime at, std::string_view text) {
    std::string line = fileStamp(at);
    line += ' ';
    line += escapeControls(text);
    return line;
}

std::string fileLineText(std::string_view line) {
    // A line read back as '?' (the file was cut) may be shorter than a stamp.
    line.remove_prefix(std::min(line.size(), kFileStampSize + 1));
    return unescapeMarks(line);
}

// ---------------------------------------------------------------------------------------------

void MonotonicIndex::push(std::uint64_t value) {
    const std::size_t i = steps_.size();
    if (i % kBlock == 0)
        bases_.push_back(value);
    const std::uint64_t step = value - bases_.back();
    if (step >= kFar) {
        far_.emplace(i, value);
        steps_.push(kFar);
    } else {
        steps_.push(static_cast<std::uint32_t>(step));
    }
}

// `i` must be below the number of values pushed. A kFar mark has its entry in far_, so at() finds
// it.
std::uint64_t MonotonicIndex::operator[](std::size_t i) const {
    const std::uint32_t step = steps_[i];
    if (step == kFar)
        return far_.at(i);
    return bases_[i / kBlock] + step;
}

std::size_t MonotonicIndex::memoryBytes() const {
    // A map node holds its key, its value and three pointers and a colour.
    return steps_.memoryBytes() + bases_.capacity() * sizeof(std::uint64_t) + far_.size() * 48;
}

// ---------------------------------------------------------------------------------------------
// The background flush: at most one a second, and one within a second of any write.

struct LogStore::Syncer {
    explicit Syncer(const LogFile& logFile) : file(logFile), thread([this] { run(); }) {}
    // The stop flag does not drop pending bytes: run() skips its delay, flushes once more and
    // returns only when nothing is dirty. The lock is released before the join, as run() needs it
    // to finish.
    ~Syncer() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }

    // `end` is a stream offset, not a size of the current file. Called by the appending thread
    // after a write.
    void written(std::uint64_t end) {
        bool wasDirty = false;
        {
            std::lock_guard lock(mutex);
            writtenEnd = end;
            wasDirty = dirty;
            dirty = true;
        }
        // While a flush is pending the thread needs no news: it takes the latest end anyway.
        if (!wasDirty)
            wake.notify_one();
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        // One second back, so the first write is flushed without delay.
        auto lastSync = Clock::now() - std::chrono::seconds(1);
        std::unique_lock lock(mutex);
        for (;;) {
            // With the last flush at 10.0 s, a write at 10.2 s ends this wait, and the next wait
            // holds the flush back until 11.0 s unless stop is set.
            wake.wait(lock, [this] { return dirty || stop; });
            if (!dirty)
                return;
            // Entries that come in a burst go to the disk together, once a second at most.
            wake.wait_until(lock, lastSync + std::chrono::seconds(1), [this] { return stop; });
            // Cleared before the flush and under the lock: a write that comes in during syncData()
            // sets it again and gets a flush of its own.
            dirty = false;
            const std::uint64_t target = writtenEnd;
            // The disk may take long; without the lock, written() need not wait for it.
            lock.unlock();
            file.syncData();
            lastSync = Clock::now();
            // The end taken before the flush, so bytes appended while it ran are not counted.
            synced.store(target);
            lock.lock();
        }
    }

    const LogFile& file;
    std::mutex mutex;
    std::condition_variable wake;
    bool dirty = false;
    bool stop = false;
    std::uint64_t writtenEnd = 0;
    std::atomic<std::uint64_t> synced{0};
    std::thread thread;  // last: it starts at once and uses the members above
};

// ---------------------------------------------------------------------------------------------

LogStore::LogStore() : file_(std::make_unique<LogFile>()) {}

LogStore::~LogStore() {
    syncer_.reset();  // the last entries go to the disk before the file is closed
}

bool LogStore::openFile(const std::filesystem::path& path, std::string* error) {
    // The file holds the front of the stream, so it cannot be added once bytes, even those of a
    // note, have gone to memory.
    if (file_->isOpen() || streamEnd_ != 0) {
        if (error)
            *error = "the log already has entries";
        return false;
    }
    // Held while open: whoever cleans up the folder leaves this file alone.
    if (!file_->createNew(path)) {
        if (error)
            *error = pathText(path) + ": " + systemErrorText(file_->error());
        return false;
    }
    startSyncer();
    path_ = path;
    writing_ = true;
    return true;
}

void LogStore::startSyncer() {
    try {
        // The Syncer keeps a reference to this LogFile, so it has to end before file_ is replaced
        // or destroyed.
        syncer_ = std::make_unique<Syncer>(*file_);
    } catch (...) {
        // Without the thread the system still writes the entries out within half a minute.
        syncer_.reset();
    }
}

// fileStart_ and fileEnd_ are stream offsets: with 5000 and 8000 the file must be 3000 bytes long.
// The path check also notices a file of the right size that path_ no longer names.
bool LogStore::fileAsWritten(bool checkPath) const {
    return file_->size() == fileEnd_ - fileStart_ && (!checkPath || file_->namedBy(path_));
}

bool LogStore::checkFile() {
    // This check answers the short read, whatever it finds.
    readShort_ = false;
    if (!writing_ || fileAsWritten(true))
        return false;
    startFreshFile();
    // Also true when no new file could be made and the log goes on in memory.
    return true;
}

void LogStore::startFreshFile() {
    // Built first, while path_ still names the file that is given up.
    const std::string lead =
        "Error: Log file " + pathText(path_) + " was cut short or replaced by another program";
    syncer_.reset();  // what it wrote goes to the disk first
    if (file_->size() > fileEnd_ - fileStart_) {
        file_.reset();  // another program wrote into it: none of it can be told to be ours
    }
    // Pushed even when file_ was dropped above: the entry keeps the offset ranges without a gap,
    // and readRaw() shows '?' for a range without a file. A file that was cut short stays open for
    // what is left of it.
    earlier_.push_back({fileStart_, std::move(file_)});
    file_ = std::make_unique<LogFile>();
    // The new file begins at the offset where the old one ended, so the offsets already in the
    // index stay valid.
    fileStart_ = fileEnd_;
    int err = 0;
    // From "run.log" the names tried are "run-2.log", "run-3.log" and so on up to "run-101.log".
    // path_ changes only on success, so the numbers do not pile up within one call.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::path next;
        if (freshName_) {
            next = freshName_(attempt);
        } else {
            // Joined as paths: a name made from narrow text loses letters on Windows.
            next = path_.parent_path() / path_.stem();
            next += '-';
            next += std::to_string(attempt + 1);
            next += path_.extension();
        }
        if (file_->createNew(next)) {
            path_ = next;
            startSyncer();
            notice_ = lead + "; the log goes on in " + pathText(next);
            return;
        }
        err = file_->error();
    }
    // fileEnd_ stays where it is and memory takes over from that offset.
    writing_ = false;
    notice_ = lead + "; no new file: " + systemErrorText(err) +
              "; new entries are kept in memory only";
}

std::optional<std::string> LogStore::takeNotice() {
    std::optional<std::string> notice;
    // Leaves notice_ empty, so each notice is handed out once. One not yet taken is replaced by a
    // newer one.
    notice.swap(notice_);
    return notice;
}

// On false the store has switched to memory and fileEnd_ has not moved, so append() can store the
// same bytes there under the same offset.
bool LogStore::appendToFile(std::string_view bytes) {
    if (!file_->append(bytes, "\n")) {
        // Read before the truncate, which may set an error of its own.
        const int err = file_->error();
        // What went out of this entry is cut off again, so the file ends with a whole entry. If
        // that fails too the file keeps a torn last entry; the index never points into it.
        file_->truncate(fileEnd_ - fileStart_);
        writing_ = false;
        notice_ = "Error: Log file " + pathText(path_) + ": " + systemErrorText(err) +
                  "; new entries are kept in memory only";
        return false;
    }
    // The extra byte is the newline. While the file is written, append() moves streamEnd_ by the
    // same amount.
    fileEnd_ += bytes.size() + 1;
    if (syncer_)
        syncer_->written(fileEnd_);
    return true;
}

void LogStore::appendToMemory(std::string_view bytes) {
    // Memory starts at fileEnd_ in the stream, so this is the position within the chunks. They all
    // have one size and are never moved, so division finds the chunk and the remainder the byte.
    std::uint64_t at = streamEnd_ - fileEnd_;
    while (!bytes.empty()) {
        const std::size_t chunk = static_cast<std::size_t>(at / kChunkSize);
        const std::size_t within = static_cast<std::size_t>(at % kChunkSize);
        if (chunk == chunks_.size())
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
        // Bytes that do not fit in the rest of this chunk go on in the next one.
        const std::size_t n = std::min(bytes.size(), kChunkSize - within);
        std::memcpy(chunks_[chunk].get() + within, bytes.data(), n);
        bytes.remove_prefix(n);
        at += n;
        streamEnd_ += n;
    }
}

void LogStore::setFormat(LogFormat format) {
    // One format applies to the whole stream, as entryView() decodes each entry by it.
    if (streamEnd_ == 0)
        format_ = format;
}

void LogStore::setFlat() {
    // Notes may come before, but a first entry would already be in the index.
    if (entries_ == 0)
        flat_ = true;
}

void LogStore::append(std::string_view bytes) {
    if (writing_) {
        // The path is looked up at most once a second: a file put in place of this one takes
        // nothing from it, and the entries stay readable.
        const auto now = std::chrono::steady_clock::now();
        const bool checkPath = now - pathChecked_ >= std::chrono::seconds(1);
        if (checkPath)
            pathChecked_ = now;
        // The size is compared on each append, the path only when it is due.
        if (!fileAsWritten(checkPath))
            startFreshFile();
    }
    // Asked again because startFreshFile() may have turned writing off. A failed write falls
    // through to memory, so the entry is kept either way.
    if (writing_ && appendToFile(bytes)) {
        // appendToMemory() advances streamEnd_ itself; for the file it is done here.
        streamEnd_ += bytes.size() + 1;
    } else {
        appendToMemory(bytes);
        appendToMemory("\n");
    }
}

void LogStore::addNote(std::string_view text, std::optional<WallTime> at) {
    if (format_ != LogFormat::Text)
        return;
    // The start of the note, taken before append() moves the end; entryEnd() needs it to stop the
    // entry before. The list stays ascending, as the stream only grows.
    notes_.push_back(streamEnd_);
    append(fileLine(at.value_or(std::chrono::system_clock::now()), text));
}

void LogStore::add(std::string_view entry, std::optional<WallTime> at) {
    // Taken before append(), which moves streamEnd_ past the entry.
    const std::uint64_t offset = streamEnd_;
    if (format_ == LogFormat::Text) {
        append(fileLine(at.value_or(std::chrono::system_clock::now()), entry));
    } else {
        append(entry);
    }
    ++entries_;
    entryBytes_ += entry.size();
    // A flat store counts entries and bytes but has no offsets or lines, so the reads by index or
    // line find nothing.
    if (flat_)
        return;
    offsets_.push(offset);
    // The number of lines in all older entries, so it is 0 for the oldest one.
    firstLine_.push(lines_);
    splitLines(entry, [this](std::string_view line) {
        ++lines_;
        if (line.size() > maxLineLength_)
            maxLineLength_ = line.size();
        // A line's cells are never fewer than its bytes, so short lines need no count.
        if (line.size() * kMarkCells > maxLineCells_)
            maxLineCells_ = std::max(maxLineCells_, lineCells(line));
    });
}

// Fills `out` from up to three places in stream order: earlier files, the current file, then
// memory. The range must end at or before streamEnd_, which is not checked here.
void LogStore::readRaw(std::uint64_t offset, char* out, std::size_t length) const {
    while (length > 0 && offset < fileEnd_) {
        const LogFile* from = file_.get();
        std::uint64_t start = fileStart_;
        std::uint64_t end = fileEnd_;
        if (offset < fileStart_) {
            auto part = std::upper_bound(
                earlier_.begin(), earlier_.end(), offset,
                [](std::uint64_t o, const EarlierFile& f) { return o < f.start; });
            // With earlier files starting at 0 and 500 and the current one at 900, offset 620
            // finds no later start, so the range ends at 900; the step back gives the file from
            // 500, read at 120.
            end = part == earlier_.end() ? fileStart_ : part->start;
            --part;
            from = part->file.get();
            start = part->start;
        }
        // Stops at the end of this file; the next round goes on in the one after it.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, end - offset));
        // A read may return fewer bytes than wanted, and the loop asks for the rest.
        const long long n = from != nullptr ? from->readAt(offset - start, out, want) : -1;
        if (n <= 0) {
            // The file was cut short or cannot be read: show that rather than stale bytes.
            if (from == file_.get())
                readShort_ = true;
            std::memset(out, '?', want);
            out += want;
            offset += want;
            length -= want;
            continue;
        }
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    while (length > 0) {
        // All file bytes are done, so offset is at or past fileEnd_ here.
        const std::uint64_t at = offset - fileEnd_;
        const std::size_t chunk = static_cast<std::size_t>(at / kChunkSize);
        const std::size_t within = static_cast<std::size_t>(at % kChunkSize);
        const std::size_t n = std::min(length, kChunkSize - within);
        std::memcpy(out, chunks_[chunk].get() + within, n);
        out += n;
        offset += n;
        length -= n;
    }
}

// Returns a view into window_, one cached stretch of the stream. It holds until a later call has
// to load another stretch. Appends do not spoil the cache, as bytes already in the stream keep
// their offsets.
std::string_view LogStore::bytesAt(std::uint64_t offset, std::size_t length, bool down) const {
    if (offset >= windowStart_ && offset + length <= windowStart_ + window_.size())
        return {window_.data() + (offset - windowStart_), length};
    if (length <= kWindow && window_.capacity() > kWindow) {
        std::vector<char>().swap(window_);  // give back what one huge entry needed
    }
    // An entry longer than kWindow gets a window of its own length.
    const std::uint64_t size = std::max<std::uint64_t>(length, kWindow);
    std::uint64_t start = offset;
    if (down) {
        // Walking down the pane goes back through the stream: keep what lies before.
        const std::uint64_t end = offset + length;
        // The window ends with the wanted bytes and reaches back from there, so the older entries
        // that follow are already loaded. Near the start of the stream it begins at 0.
        start = end > size ? end - size : 0;
    }
    const std::uint64_t end = std::min(start + size, streamEnd_);
    window_.resize(static_cast<std::size_t>(end - start));
    windowStart_ = start;
    readRaw(start, window_.data(), window_.size());
    return {window_.data() + (offset - windowStart_), length};
}

// The offset of the newline that ends the entry. With an entry at 100, a note at 140 and the next
// entry at 180, the result is 139, not 179.
std::uint64_t LogStore::entryEnd(std::size_t index) const {
    const std::uint64_t begin = offsets_[index];
    std::uint64_t next = index + 1 < offsets_.size() ? offsets_[index + 1] : streamEnd_;
    // A note after the entry's line ends it as the next entry would.
    const auto note = std::upper_bound(notes_.begin(), notes_.end(), begin);
    if (note != notes_.end() && *note < next)
        next = *note;
    return next - 1;
}

// The view points into window_ or, for text, into decoded_, and the next call may overwrite
// either. `index` must be valid; `down` only chooses which side of the entry is loaded along with
// it.
std::string_view LogStore::entryView(std::size_t index, bool down) const {
    const std::uint64_t begin = offsets_[index];
    const std::string_view bytes =
        bytesAt(begin, static_cast<std::size_t>(entryEnd(index) - begin), down);
    if (format_ == LogFormat::Raw)
        return bytes;
    decoded_ = fileLineText(bytes);
    return decoded_;
}

std::string LogStore::entry(std::size_t index) const {
    // Copies the bytes, since the view would not outlast the next read.
    if (index >= offsets_.size())
        return {};
    return std::string(entryView(index, false));
}

std::size_t LogStore::entryOfLine(std::size_t visualIndex) const {
    if (visualIndex >= lines_)
        return offsets_.size();
    const std::uint64_t r = lines_ - 1 - visualIndex;
    // Last entry whose first line is <= r.
    std::size_t lo = 0;
    std::size_t hi = firstLine_.size();
    // firstLine_[lo] <= r holds throughout, from the start because firstLine_[0] is 0; hi is an
    // entry known to start later, or the end.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (firstLine_[mid] <= r) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::size_t LogStore::firstLineOfEntry(std::size_t index) const {
    if (index >= offsets_.size())
        return lines_;
    // The newer entries lie above, so their lines are what is left after this entry's end. With
    // entries of 2 and 3 lines, entry 0 starts at 5 - 2 = 3 and entry 1 at 5 - 5 = 0.
    const std::uint64_t end = index + 1 < firstLine_.size() ? firstLine_[index + 1] : lines_;
    return static_cast<std::size_t>(lines_ - end);
}

// Down means towards older entries, though the lines within an entry keep their reading order. The
// views given to fn last only for that call.
void LogStore::walkLines(std::size_t visualIndex, bool down,
                         const std::function<bool(std::size_t, std::string_view)>& fn) const {
    if (visualIndex >= lines_)
        return;
    std::vector<std::string_view> parts;
    std::size_t e = entryOfLine(visualIndex);
    // e is the entry, k the line within it and v the visual line; the three move together.
    std::size_t k = visualIndex - firstLineOfEntry(e);
    std::size_t v = visualIndex;
    for (;;) {
        parts.clear();
        splitLines(entryView(e, down), [&](std::string_view l) { parts.push_back(l); });
        if (down) {
            for (; k < parts.size(); ++k, ++v) {
                if (!fn(v, parts[k]))
                    return;
            }
            if (e == 0)
                return;
            --e;
            k = 0;
        } else {
            for (;; --k, --v) {
                if (!fn(v, parts[k]))
                    return;
                // Left before the decrement, as k is unsigned; v is then moved by hand below.
                if (k == 0)
                    break;
            }
            if (e + 1 == offsets_.size())
                return;
            // The newer entry's last line sits just above this entry's first one.
            ++e;
            --v;
            // The index of the newer entry's last line, worked out from the line counts before its
            // bytes are read.
            k = static_cast<std::size_t>((e + 1 < firstLine_.size() ? firstLine_[e + 1] : lines_) -
                                         firstLine_[e] - 1);
        }
    }
}

std::string LogStore::line(std::size_t visualIndex) const {
    std::string out;
    walkLines(visualIndex, true, [&](std::size_t, std::string_view l) {
        out.assign(l);
        return false;
    });
    return out;
}

void LogStore::forEachLine(std::size_t firstLine, std::size_t lastLine,
                           const std::function<void(std::size_t, std::string_view)>& fn) const {
    // Without this, fn would get firstLine once, as the end is tested only after the call.
    if (firstLine > lastLine)
        return;
    walkLines(firstLine, true, [&](std::size_t v, std::string_view l) {
        fn(v, l);
        return v < lastLine;
    });
}

std::string LogStore::text(std::size_t firstLine, std::size_t lastLine) const {
    std::string out;
    forEachLine(firstLine, lastLine, [&](std::size_t v, std::string_view l) {
        // A newline between lines, none after the last.
        if (v != firstLine)
            out.push_back('\n');
        out.append(l);
    });
    return out;
}

void LogStore::forEachEntry(std::size_t first, std::size_t last,
                            const std::function<bool(std::string_view)>& fn) const {
    const std::size_t n = offsets_.size();
    // Goes from older to newer, and the test against n lets `last` be SIZE_MAX.
    for (std::size_t e = first; e <= last && e < n; ++e) {
        if (!fn(entryView(e, false)))
            return;
    }
}

LogStore::Saving::Saving(const LogStore& store, const std::filesystem::path& path)
    : store_(store), path_(path), end_(store.entryCount()) {
    // A file of that name is looked at, never changed: the new one takes its place whole at
    // finish(), so a save that fails leaves it as it was. A name that cannot be written at all
    // (no such folder) fails now, as the file made to tell is removed again.
    std::error_code ec;
    // Asked first, because openToWrite() may make the file.
    const bool existed = std::filesystem::exists(path, ec);
    LogFile old;
    if (old.openToWrite(path)) {
        // Refuses the log's own file as well as one that a running session holds.
        refused_ = old.sameFile(*store.file_) || old.heldBySession();
        old.close();
        if (!existed)
            std::filesystem::remove(path, ec);
    } else {
        err_ = old.error();
    }
}

LogStore::Saving::~Saving() = default;

bool LogStore::Saving::failed() const {
    return err_ != 0 || refused_;
}

bool LogStore::Saving::step(std::size_t entries) {
    // A failed save also counts as done, so the caller goes on to finish() and gets the reason
    // there.
    if (failed() || next_ >= end_)
        return true;
    // Compares with what is left rather than adding first, so SIZE_MAX does not overflow. With
    // next_ 10, end_ 25 and steps of 10, the last entries are 19, then 24.
    const std::size_t last = entries >= end_ - next_ ? end_ - 1 : next_ + entries - 1;
    store_.forEachEntry(next_, last, [&](std::string_view e) {
        text_.append(e);
        text_.push_back('\n');
        ++next_;
        return true;
    });
    return next_ >= end_;
}

// Call it once, after step() has returned true: text_ is given up here whether or not the save
// worked.
bool LogStore::Saving::finish(std::string* error) {
    const bool saved = !failed() && replaceFile(pathText(path_), text_, {}, &reason_);
    std::string().swap(text_);
    if (saved)
        return true;
    if (error) {
        *error = pathText(path_) + ": " +
                 (refused_    ? std::string("this is the log of a running session")
                  : err_ != 0 ? systemErrorText(err_)
                              : reason_);
    }
    return false;
}

bool LogStore::saveAs(const std::filesystem::path& path, std::string* error) const {
    Saving saving(*this, path);
    while (!saving.step(SIZE_MAX)) {
    }
    return saving.finish(error);
}

std::optional<LogStore::Match> LogStore::find(std::string_view needle, std::size_t line,
                                              std::size_t column, bool down) const {
    return findSome(needle, line, column, down, SIZE_MAX).match;
}

LogStore::FindProgress LogStore::findSome(std::string_view needle, std::size_t line,
                                          std::size_t column, bool down,
                                          std::size_t maxLines) const {
    FindProgress found;
    if (needle.empty() || lines_ == 0)
        return found;
    if (!down && line >= lines_) {
        line = lines_ - 1;
        column = std::string_view::npos;
    }
    // A line never holds the needle's line break, so such a needle is looked for in whole entries.
    if (needle.find_first_of("\r\n") != std::string_view::npos)
        return findAcrossLines(needle, line, column, down, maxLines);
    std::size_t seen = 0;
    walkLines(line, down, [&](std::size_t v, std::string_view l) {
        // The given column applies to the first line only; further lines are searched in full.
        const std::size_t from = v == line ? column : down ? 0 : std::string_view::npos;
        if (seen++ == maxLines) {
            found = {std::nullopt, false, v, from};
            return false;
        }
        const std::size_t at = down ? findFolded(l, needle, from) : rfindFolded(l, needle, from);
        if (at != std::string_view::npos) {
            found.match = Match{v, at};
            return false;
        }
        return true;
    });
    return found;
}

// Searches the bytes of one entry at a time, so a match may span its lines but not two entries.
// The limit counts entries here, not lines.
LogStore::FindProgress LogStore::findAcrossLines(std::string_view needle, std::size_t line,
                                                std::size_t column, bool down,
                                                std::size_t maxEntries) const {
    // Byte offsets of the entry's visual lines.
    std::vector<std::size_t> starts;
    auto lineStarts = [&starts](std::string_view entry) {
        starts.clear();
        splitLines(entry, [&](std::string_view l) {
            starts.push_back(static_cast<std::size_t>(l.data() - entry.data()));
        });
    };
    std::size_t e = entryOfLine(line);
    std::string_view entry = entryView(e, down);
    lineStarts(entry);
    std::size_t at = starts[line - firstLineOfEntry(e)];
    // Compared by subtraction, since adding a very large column could wrap round. npos means past
    // the end when going down and from the end when going up.
    at = column == std::string_view::npos || column > entry.size() - at ? std::string_view::npos
                                                                         : at + column;
    for (std::size_t seen = 1;; ++seen) {
        const std::size_t hit = down ? findFolded(entry, needle, at == std::string_view::npos
                                                                     ? entry.size() + 1
                                                                     : at)
                                     : rfindFolded(entry, needle, at);
        if (hit != std::string_view::npos) {
            const auto k = static_cast<std::size_t>(
                std::upper_bound(starts.begin(), starts.end(), hit) - starts.begin() - 1);
            return {Match{firstLineOfEntry(e) + k, hit - starts[k]}, true, 0, 0};
        }
        if (down ? e == 0 : e + 1 == offsets_.size())
            return {};
        e = down ? e - 1 : e + 1;
        // e has already moved on, so the search resumes with an entry not yet looked at. Going up,
        // npos makes it cover that entry whole although the line given is its first.
        if (seen == maxEntries)
            return {std::nullopt, false, firstLineOfEntry(e), down ? 0 : std::string_view::npos};
        entry = entryView(e, down);
        lineStarts(entry);
        at = down ? 0 : std::string_view::npos;
    }
}

std::uint64_t LogStore::syncedBytes() const {
    // A stream offset that includes earlier files. It is 0 without a thread, and again after a
    // fresh file until the first flush there.
    return syncer_ ? syncer_->synced.load() : 0;
}

std::size_t LogStore::memoryBytes() const {
    return offsets_.memoryBytes() + firstLine_.memoryBytes() + chunks_.size() * kChunkSize +
           chunks_.capacity() * sizeof(chunks_[0]) + window_.capacity() + decoded_.capacity() +
           notes_.capacity() * sizeof(notes_[0]) + sizeof(LogFile) + (syncer_ ? sizeof(Syncer) : 0);
}

}  // namespace tolv
