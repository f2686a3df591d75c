#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// Append-only array kept in fixed-size blocks. Growing never moves or copies what is
// already stored, so appending costs the same at the millionth element as at the first,
// and the only over-allocation is the unused tail of the last block.
template <typename T, std::size_t BlockSize = 4096>
class BlockArray {
  public:
    void push(const T& value) {
        if (size_ == blocks_.size() * BlockSize) {
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(BlockSize));
        }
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

// The event log's contents: every entry ever added, never trimmed.
//
// Entries are kept as raw bytes in arrival order and shown newest first. An entry is split
// into visual lines at LF, CR LF and a lone CR, so an entry ending in CR LF is followed by
// an empty visual line. Visual line 0 is the first line of the newest entry.
//
// The text lives in large chunks that are never reallocated; each visual line costs one
// pointer and one 32-bit length, each entry one 64-bit line index. Adding an entry does not
// touch earlier ones, so its cost does not grow with the size of the log.
class LogStore {
  public:
    LogStore();
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Appends an entry as the newest one. Throws std::length_error for a single line of
    // 4 GiB or more.
    void add(std::string_view entry);

    std::size_t entryCount() const { return entryFirstLine_.size(); }
    std::size_t lineCount() const { return lineBegin_.size(); }

    // The bytes of one visual line without its line break; empty for an index past the end.
    // The view stays valid for the life of the store.
    std::string_view line(std::size_t visualIndex) const;

    // Length in bytes of the longest visual line so far.
    std::size_t maxLineLength() const { return maxLineLength_; }

    // Visual lines firstLine..lastLine (both included, lastLine clamped to the last line)
    // joined with "\n"; no line break after the last one.
    std::string text(std::size_t firstLine, std::size_t lastLine) const;

    // Sum of the lengths of all entries added, line breaks included.
    std::uint64_t textBytes() const { return textBytes_; }

    // Bytes this store has allocated on the heap.
    std::size_t memoryBytes() const;

  private:
    // Index into the arrival-ordered line arrays of a visual (display) line.
    struct Position {
        std::size_t entry;
        std::size_t storedLine;
    };
    Position locate(std::size_t visualIndex) const;
    std::size_t entryEnd(std::size_t entry) const;
    const char* storeText(std::string_view bytes);

    static constexpr std::size_t kChunkSize = 64 * 1024;
    // Bigger entries get an allocation of their own, so they never leave a large unused
    // tail in a shared chunk.
    static constexpr std::size_t kOwnAllocation = kChunkSize / 4;

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunkBytes_ = 0;
    char* free_ = nullptr;
    std::size_t freeLeft_ = 0;

    BlockArray<const char*> lineBegin_;
    BlockArray<std::uint32_t> lineLength_;
    BlockArray<std::uint64_t> entryFirstLine_;

    std::size_t maxLineLength_ = 0;
    std::uint64_t textBytes_ = 0;
};

}  // namespace tolv
