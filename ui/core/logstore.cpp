#include "ui/core/logstore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tolv {

namespace {

const char kEmpty[] = "";

}  // namespace

LogStore::LogStore() = default;
LogStore::~LogStore() = default;

const char* LogStore::storeText(std::string_view bytes) {
    if (bytes.empty()) {
        return kEmpty;
    }
    if (bytes.size() >= kOwnAllocation) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes.size()));
        chunkBytes_ += bytes.size();
        char* dst = chunks_.back().get();
        std::memcpy(dst, bytes.data(), bytes.size());
        // The shared chunk's free tail (free_) is left as it is for the small entries to come.
        return dst;
    }
    if (bytes.size() > freeLeft_) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
        chunkBytes_ += kChunkSize;
        free_ = chunks_.back().get();
        freeLeft_ = kChunkSize;
    }
    char* dst = free_;
    std::memcpy(dst, bytes.data(), bytes.size());
    free_ += bytes.size();
    freeLeft_ -= bytes.size();
    return dst;
}

void LogStore::add(std::string_view entry) {
    // Validate before storing anything, so a rejected entry leaves the store unchanged.
    constexpr std::size_t kMaxLine = std::numeric_limits<std::uint32_t>::max();
    if (entry.size() > kMaxLine) {
        std::size_t run = 0;
        for (char c : entry) {
            run = (c == '\n' || c == '\r') ? 0 : run + 1;
            if (run > kMaxLine) {
                throw std::length_error("log line too long");
            }
        }
    }

    const char* base = storeText(entry);
    entryFirstLine_.push(lineBegin_.size());
    textBytes_ += entry.size();

    const std::size_t n = entry.size();
    std::size_t start = 0;
    auto pushLine = [&](std::size_t end) {
        const std::size_t len = end - start;
        lineBegin_.push(base + start);
        lineLength_.push(static_cast<std::uint32_t>(len));
        maxLineLength_ = std::max(maxLineLength_, len);
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = entry[i];
        if (c == '\n') {
            pushLine(i);
            start = i + 1;
        } else if (c == '\r') {
            pushLine(i);
            if (i + 1 < n && entry[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
        ++i;
    }
    // The text after the last break is a line too, even when empty: a break at the very end
    // leaves an empty line below the entry, and an empty entry is one empty line.
    pushLine(n);
}

std::size_t LogStore::entryEnd(std::size_t entry) const {
    return entry + 1 < entryFirstLine_.size() ? static_cast<std::size_t>(entryFirstLine_[entry + 1])
                                              : lineBegin_.size();
}

LogStore::Position LogStore::locate(std::size_t visualIndex) const {
    // Visual lines run from the newest entry to the oldest, each entry's own lines in order.
    // Counted from the bottom, reverse index r falls into the entry whose lines [first, end)
    // contain r; its line at r's mirror position within the entry is the one shown.
    const std::size_t r = lineBegin_.size() - 1 - visualIndex;
    std::size_t lo = 0;
    std::size_t hi = entryFirstLine_.size();
    // Last entry whose first line is <= r.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (entryFirstLine_[mid] <= r) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const std::size_t first = entryFirstLine_[lo];
    const std::size_t end = entryEnd(lo);
    return {lo, first + (end - 1 - r)};
}

std::string_view LogStore::line(std::size_t visualIndex) const {
    if (visualIndex >= lineBegin_.size()) {
        return {};
    }
    const std::size_t idx = locate(visualIndex).storedLine;
    return {lineBegin_[idx], lineLength_[idx]};
}

std::string LogStore::text(std::size_t firstLine, std::size_t lastLine) const {
    std::string out;
    const std::size_t count = lineBegin_.size();
    if (count == 0 || firstLine >= count) {
        return out;
    }
    lastLine = std::min(lastLine, count - 1);
    if (firstLine > lastLine) {
        return out;
    }
    Position pos = locate(firstLine);
    std::size_t end = entryEnd(pos.entry);
    for (std::size_t v = firstLine;; ++v) {
        out.append(lineBegin_[pos.storedLine], lineLength_[pos.storedLine]);
        if (v == lastLine) {
            break;
        }
        out.push_back('\n');
        ++pos.storedLine;
        if (pos.storedLine == end) {
            // Next visual line is the first line of the next older entry.
            end = static_cast<std::size_t>(entryFirstLine_[pos.entry]);
            --pos.entry;
            pos.storedLine = static_cast<std::size_t>(entryFirstLine_[pos.entry]);
        }
    }
    return out;
}

std::size_t LogStore::memoryBytes() const {
    return chunkBytes_ + chunks_.capacity() * sizeof(chunks_[0]) + lineBegin_.memoryBytes() +
           lineLength_.memoryBytes() + entryFirstLine_.memoryBytes();
}

}  // namespace tolv
