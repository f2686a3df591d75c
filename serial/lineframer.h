// Cuts the received byte stream into lines. By default NUL bytes are dropped and a line is
// everything up to and including LF, CR and every other byte kept; a device may end its lines
// with another byte, send them at a fixed length, or end them by falling silent (FrameEnd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv {

// How a line ends.
struct FrameEnd {
    enum class Kind {
        Byte,     // with `byte`, which belongs to the line
        Length,   // after `length` bytes
        Silence,  // when no byte came for `silenceMs` (the reader calls LineFramer::flush)
    };
    Kind kind = Kind::Byte;
    char byte = '\n';
    std::size_t length = 0;
    int silenceMs = 0;
    bool dropNul = true;  // NUL bytes are line noise, not part of any line

    bool operator==(const FrameEnd&) const = default;
};

class LineFramer {
  public:
    // A reply is 30 bytes. A line with more than this many bytes before its LF is no reply of
    // any device we talk to, and a device that never ends a line must not grow the buffer
    // without bound: such a line is discarded whole, from its first byte to its LF, whether it
    // arrives in one read or in many. Nothing of it is ever handed over, so the tail of a flood
    // cannot pass for a reply, and the lines that come out do not depend on how the bytes were
    // paced.
    static constexpr std::size_t kMaxPending = std::size_t{64} * 1024;

    // Bytes of an overlong line thrown away by one feed. `lineStart`: the line has just crossed
    // the cap (the first discard of it); `lineEnd`: its LF came, so the next byte starts a new
    // line. A line that arrives whole in one read brings one event with both set.
    struct Discard {
        std::uint64_t bytes = 0;
        bool lineStart = false;
        bool lineEnd = false;
    };

    // Appends `bytes`; calls onLine(std::string_view) for each complete line and
    // onDiscard(const Discard&) for each part of an overlong line thrown away, in stream order.
    template <class LineHandler, class DiscardHandler>
    void feed(std::string_view bytes, LineHandler&& onLine, DiscardHandler&& onDiscard) {
        append(bytes);
        std::size_t start = 0;
        for (std::size_t lf; (lf = lineEnd(start)) != std::string::npos; start = lf + 1) {
            const std::size_t length = lf - start;  // without the end byte
            if (overlong_ || length > kMaxPending) {
                onDiscard(discard(length, true));
            } else {
                onLine(std::string_view(buffer_).substr(start, length + 1));
            }
        }
        buffer_.erase(0, start);
        if (!buffer_.empty() && (overlong_ || buffer_.size() > kMaxPending)) {
            const Discard d = discard(buffer_.size(), false);
            buffer_.clear();
            onDiscard(d);
        }
    }

    template <class LineHandler>
    void feed(std::string_view bytes, LineHandler&& onLine) {
        feed(bytes, onLine, [](const Discard&) {});
    }

    // Silence: the line so far is complete (an overlong one ends, discarded).
    template <class LineHandler, class DiscardHandler>
    void flush(LineHandler&& onLine, DiscardHandler&& onDiscard) {
        if (overlong_) {
            onDiscard(discard(0, true));
        } else if (!buffer_.empty()) {
            onLine(std::string_view(buffer_));
        }
        buffer_.clear();
    }

    // How lines end from now on; drops the unfinished line.
    void setEnd(const FrameEnd& end) {
        end_ = end;
        clear();
    }
    const FrameEnd& end() const { return end_; }

    // Drops the unfinished line, overlong or not: the next byte starts a new line.
    void clear() {
        buffer_.clear();
        overlong_ = false;
    }
    const std::string& pending() const { return buffer_; }
    // Bytes of overlong lines discarded in all (their LFs not counted), and how many such lines
    // there were, the one under way included.
    std::uint64_t discardedBytes() const { return discarded_; }
    std::uint64_t overflows() const { return overflows_; }

  private:
    void append(std::string_view bytes);
    Discard discard(std::size_t bytes, bool lineEnd);
    // The position of the last byte of the line that starts at `start`, or npos.
    std::size_t lineEnd(std::size_t start) const;

    FrameEnd end_;

    std::string buffer_;
    bool overlong_ = false;  // inside a line that crossed the cap: everything up to its LF goes
    std::uint64_t discarded_ = 0;
    std::uint64_t overflows_ = 0;
};

}  // namespace tolv
