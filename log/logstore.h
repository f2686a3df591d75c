// The event log's store: every entry of the program's life, kept in its session file (or in
// memory when there is none) behind an index small enough for millions of entries, read back by
// visual line for the log pane and the views, searched and saved. Plain C++, no Qt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolv {

// When an entry was made: its file stamp's time.
using WallTime = std::chrono::system_clock::time_point;

// A text file's stamp: the local date and time with milliseconds, "2026-12-16 14:03:07.412".
inline constexpr std::size_t kFileStampSize = 23;
std::string fileStamp(WallTime at);
// One line of a text file without its LF: the stamp, a space and the text as escapeControls
// writes it (one line of ASCII whatever bytes the text holds).
std::string fileLine(WallTime at, std::string_view text);
// The text of such a line, its bytes as they were given to fileLine.
std::string fileLineText(std::string_view line);

// How a store keeps its entries in the file (and in memory, which holds what the file would).
//   Raw: each entry's bytes as they are, followed by one LF: the file reads as the pane shows it.
//   Text: one line per entry (fileLine: stamp, escaped text, LF), so `less` and `grep` read it
//     as text and a line break inside an entry never starts a line of its own. Notes
//     (addNote), lines that are no entry, may stand between the entries' lines.
enum class LogFormat { Raw, Text };

// Append-only array kept in fixed-size blocks. Growing never moves or copies what is
// already stored, so appending costs the same at the millionth element as at the first,
// and the only over-allocation is the unused tail of the last block.
template <typename T, std::size_t BlockSize = 4096>
class BlockArray {
  public:
    void push(const T& value) {
        if (size_ == blocks_.size() * BlockSize)
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(BlockSize));
        blocks_[size_ / BlockSize][size_ % BlockSize] = value;
        ++size_;
    }
    const T& operator[](std::size_t i) const { return blocks_[i / BlockSize][i % BlockSize]; }
    std::size_t size() const { return size_; }
    std::size_t memoryBytes() const {
        return blocks_.size() * BlockSize * sizeof(T) +
               blocks_.capacity() * sizeof(std::unique_ptr<T[]>);
    }

  private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// A non-decreasing sequence of 64-bit values (file offsets, line numbers) in 4 bytes each:
// every block of values keeps one 64-bit base and each value its 32-bit distance from it. The
// rare value more than 4 Gi above its block's base (gigabytes logged within a few thousand
// entries) is kept aside in full.
class MonotonicIndex {
  public:
    void push(std::uint64_t value);
    std::uint64_t operator[](std::size_t i) const;
    std::size_t size() const { return steps_.size(); }
    std::size_t memoryBytes() const;

  private:
    static constexpr std::size_t kBlock = 4096;
    static constexpr std::uint32_t kFar = 0xFFFFFFFFu;
    BlockArray<std::uint32_t, kBlock> steps_;
    std::vector<std::uint64_t> bases_;
    std::map<std::size_t, std::uint64_t> far_;
};

// The event log's contents: every entry ever added, never trimmed.
//
// Entries are kept as raw bytes in arrival order and shown newest first. An entry is split
// into visual lines at LF, CR LF and a lone CR, so an entry ending in CR LF is followed by
// an empty visual line. Visual line 0 is the first line of the newest entry.
//
// The text goes to a file when one is open (openFile), else to memory. In memory the process
// keeps only an index of 8 bytes per entry and a small read window; lines are read back from
// the file when asked for (the page cache keeps that fast). The file holds every entry, oldest
// first, in the store's format (LogFormat): as the pane shows it, or as a stamped line of text
// that reads back to the same bytes.
//
// Another program may cut the file short (truncate, logrotate's copytruncate) or put another
// file at its path. The store compares the file's size with what it wrote before each entry,
// and the file at the path with its own before an entry at most once a second and in
// checkFile() (called when a read of the file came back short); on a difference it goes on in
// a fresh file and takeNotice() says so once. Entries still in a file
// that was only cut short are read from it; the lost ones, and all of a file that holds more
// than was written to it (someone else wrote into it), read as '?'.
//
// Durability: each entry is handed to the system as it is added (nothing is buffered in the
// process, so a killed or crashed program loses nothing), and a background thread makes the
// system put it on the disk (fdatasync, FlushFileBuffers on Windows) within about a second: a
// power cut loses at most the last second. If writing fails (disk full, file too large, I/O error)
// the partial entry is cut off, takeNotice() tells why once, and this and all later entries are
// kept in memory; the ones already written stay readable from the file.
//
// Not thread-safe: one thread adds and reads.
class LogFile;

class LogStore {
  public:
    LogStore();
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Creates `path` (never an existing file) and keeps every later entry there. Call it before
    // the first entry. On failure the store stays in memory and *error says why.
    bool openFile(const std::filesystem::path& path, std::string* error);
    // Raw unless set, before the first entry.
    void setFormat(LogFormat format);
    // Before the first entry: the store keeps no index (nothing per entry). It writes and counts
    // its entries, but reads none back: no line, entry, search or save sees them. For a log no
    // pane shows.
    void setFlat();
    bool flat() const { return flat_; }
    LogFormat format() const { return format_; }
    // The file entries go to; empty in memory.
    const std::filesystem::path& filePath() const { return path_; }
    // True while new entries are written to the file.
    bool onDisk() const { return writing_; }
    // Names the file to go on in after the file was cut, for attempt 1, 2 ...; by default the
    // file's name with "-2", "-3" ... added.
    void setFreshFileName(std::function<std::filesystem::path(int attempt)> name) {
        freshName_ = std::move(name);
    }
    // Whether a read of the file came back short since the last checkFile().
    bool fileTrouble() const { return readShort_; }
    // Goes on in a fresh file, with a notice, if the file is no longer as written. True then.
    bool checkFile();

    // Appends an entry as the newest one; `at`, when it was made, stamps its line in a text
    // file (unset: now).
    void add(std::string_view entry, std::optional<WallTime> at = std::nullopt);
    // A text file's line that is no entry (the start of a run, its summary): the pane and the
    // entries never see it. Nothing in a raw store.
    void addNote(std::string_view text, std::optional<WallTime> at = std::nullopt);

    // Why the file is no longer written, once; nullopt otherwise.
    std::optional<std::string> takeNotice();

    // Entries added, read back or not (setFlat).
    std::size_t entryCount() const { return entries_; }
    std::size_t lineCount() const { return lines_; }

    // The bytes of one visual line without its line break; empty for an index past the end.
    std::string line(std::size_t visualIndex) const;
    // Entry by arrival index (0 is the oldest), without the file's separator.
    std::string entry(std::size_t index) const;
    // Arrival index of the entry a visual line belongs to, and the visual index of an entry's
    // first line.
    std::size_t entryOfLine(std::size_t visualIndex) const;
    std::size_t firstLineOfEntry(std::size_t index) const;

    // Length in bytes, and width in the pane's character cells, of the longest visual line.
    std::size_t maxLineLength() const { return maxLineLength_; }
    std::size_t maxLineCells() const { return maxLineCells_; }

    // Visual lines firstLine..lastLine (both included, lastLine clamped to the last line)
    // joined with "\n"; no line break after the last one.
    std::string text(std::size_t firstLine, std::size_t lastLine) const;

    // Calls fn with the index and bytes of visual lines firstLine..lastLine (both included,
    // lastLine clamped), top down, reading each entry once; the bytes last until fn returns.
    void forEachLine(std::size_t firstLine, std::size_t lastLine,
                     const std::function<void(std::size_t, std::string_view)>& fn) const;

    // Calls fn for entries first..last (arrival order, both included, last clamped), oldest
    // first; stops when fn returns false.
    void forEachEntry(std::size_t first, std::size_t last,
                      const std::function<bool(std::string_view)>& fn) const;

    // Writes the whole log, oldest first, each entry as the pane shows it followed by one LF
    // (the raw format), to a new file that takes the place of any file of that name whole
    // (replaceFile): a save that fails leaves the old file as it was. The file of a running
    // session (this one's or another's) is refused.
    bool saveAs(const std::filesystem::path& path, std::string* error) const;

    // saveAs() a slice at a time, of the entries there are when it starts. The store must
    // outlive it.
    class Saving {
      public:
        Saving(const LogStore& store, const std::filesystem::path& path);
        ~Saving();
        Saving(const Saving&) = delete;
        Saving& operator=(const Saving&) = delete;
        // Whether the file could not be opened or is refused; finish() tells why.
        bool failed() const;
        // Writes up to `entries` more entries; true when nothing is left to do.
        bool step(std::size_t entries);
        // Closes the file; false with *error when the save failed.
        bool finish(std::string* error);

      private:
        const LogStore& store_;
        std::filesystem::path path_;
        std::size_t next_ = 0;
        std::size_t end_;
        int err_ = 0;
        bool refused_ = false;
        std::string reason_;  // why replaceFile() failed
        std::string text_;    // the whole file, which replaces the old one at finish()
    };

    // A match of find(): visual line and byte offset within it.
    struct Match {
        std::size_t line;
        std::size_t column;
        bool operator==(const Match&) const = default;
    };
    // The first match of needle (Latin-1 letters in any case) at or after (line, column) going
    // down the pane, or with `down` false the last one before it. Matches do not span entries;
    // they span lines only where the needle has the entry's line breaks (CR, LF) in it.
    std::optional<Match> find(std::string_view needle, std::size_t line, std::size_t column,
                              bool down) const;
    // find() that looks at no more than maxLines lines (entries for a needle with line breaks):
    // when it stops short, `done` is false and the search goes on from (line, column).
    struct FindProgress {
        std::optional<Match> match;
        bool done = true;
        std::size_t line = 0;
        std::size_t column = 0;
    };
    FindProgress findSome(std::string_view needle, std::size_t line, std::size_t column,
                          bool down, std::size_t maxLines) const;

    // Sum of the lengths of all entries added, line breaks included: what a raw stream holds
    // without the separator after each entry.
    std::uint64_t textBytes() const { return entryBytes_; }
    // Bytes of the file known to be on the disk.
    std::uint64_t syncedBytes() const;

    // Bytes this store has allocated on the heap.
    std::size_t memoryBytes() const;

  private:
    struct Syncer;

    // Bytes [offset, offset + length) of the stream; the view lasts until the next read. `down`
    // tells which way a reader is walking, so the next entries come from the same read.
    std::string_view bytesAt(std::uint64_t offset, std::size_t length, bool down) const;
    std::string_view entryView(std::size_t index, bool down) const;
    // Where entry `index`'s bytes end in the stream, its separator excluded.
    std::uint64_t entryEnd(std::size_t index) const;
    void append(std::string_view bytes);
    void readRaw(std::uint64_t offset, char* out, std::size_t length) const;
    void appendToMemory(std::string_view bytes);
    FindProgress findAcrossLines(std::string_view needle, std::size_t line, std::size_t column,
                                 bool down, std::size_t maxEntries) const;
    bool appendToFile(std::string_view bytes);
    void startSyncer();
    void startFreshFile();
    bool fileAsWritten(bool checkPath) const;
    // Visits visual lines from `visualIndex` on, downwards or upwards; fn returns false to stop.
    void walkLines(std::size_t visualIndex, bool down,
                   const std::function<bool(std::size_t, std::string_view)>& fn) const;

    static constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
    static constexpr std::size_t kWindow = std::size_t{256} * 1024;

    // The stream: entries and their separators back to back. Offsets below fileEnd_ are in the
    // file, the rest in memory chunks.
    std::unique_ptr<LogFile> file_;
    std::filesystem::path path_;
    bool writing_ = false;
    std::uint64_t fileStart_ = 0;  // where in the stream file_ begins
    std::uint64_t fileEnd_ = 0;
    // Files given up because another program changed them, and where in the stream each began.
    struct EarlierFile {
        std::uint64_t start;
        std::unique_ptr<LogFile> file;  // null when what it holds is not the log's
    };
    std::vector<EarlierFile> earlier_;
    std::function<std::filesystem::path(int)> freshName_;
    mutable bool readShort_ = false;
    std::chrono::steady_clock::time_point pathChecked_{};
    std::uint64_t streamEnd_ = 0;
    LogFormat format_ = LogFormat::Raw;
    // Where each note (a text file's line that is no entry) begins in the stream.
    std::vector<std::uint64_t> notes_;
    std::uint64_t entryBytes_ = 0;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::unique_ptr<Syncer> syncer_;
    std::optional<std::string> notice_;

    bool flat_ = false;
    std::size_t entries_ = 0;
    MonotonicIndex offsets_;    // per entry: where it starts in the stream (none when flat)
    MonotonicIndex firstLine_;  // per entry: arrival-order index of its first line
    std::size_t lines_ = 0;
    std::size_t maxLineLength_ = 0;
    std::size_t maxLineCells_ = 0;

    mutable std::vector<char> window_;
    mutable std::string decoded_;  // a text store's entry as it was added
    mutable std::uint64_t windowStart_ = 0;
};

}  // namespace tolv
