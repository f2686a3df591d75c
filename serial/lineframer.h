// Cuts the received byte stream into lines: NUL bytes are dropped, a line is everything up to
// and including LF, CR and every other byte kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv {

class LineFramer {
  public:
    // A reply is 30 bytes. A device that sends without ever ending a line must not grow the
    // buffer without bound, so an unfinished line longer than this is discarded whole; the bytes
    // after it start a new line.
    static constexpr std::size_t kMaxPending = std::size_t{64} * 1024;

    // Appends `bytes` and calls onLine(std::string_view) for each complete line, in order.
    template <class OnLine>
    void feed(std::string_view bytes, OnLine&& onLine) {
        append(bytes);
        std::size_t start = 0;
        for (std::size_t lf; (lf = RxBuffer.find('\n', start)) != std::string::npos;) {
            onLine(std::string_view(RxBuffer).substr(start, lf + 1 - start));
            start = lf + 1;
        }
        RxBuffer.erase(0, start);
        if (RxBuffer.size() > kMaxPending) {
            discarded_ += RxBuffer.size();
            RxBuffer.clear();
            ++overflows_;
        }
    }

    void clear() { RxBuffer.clear(); }
    const std::string& pending() const { return RxBuffer; }
    std::uint64_t discardedBytes() const { return discarded_; }
    std::uint64_t overflows() const { return overflows_; }

  private:
    void append(std::string_view bytes);

    std::string RxBuffer;
    std::uint64_t discarded_ = 0;
    std::uint64_t overflows_ = 0;
};

}  // namespace tolv
