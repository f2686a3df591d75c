// An expected reply that may leave single bytes open, and the test whether a received reply
// matches it. Devices that count their replies, or stamp them, answer the same request with a
// different byte each time; an open byte lets such a reply still be recognised. Plain C++.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "poll/frames.h"

namespace tolv {

class ExpectedReply {
  public:
    ExpectedReply() = default;
    // Every byte fixed.
    explicit ExpectedReply(std::string_view bytes) : bytes_(bytes), open_(bytes.size(), false) {}

    void appendByte(char byte) {
        bytes_ += byte;
        open_.push_back(false);
    }
    // A position that any one byte fills.
    void appendAnyByte() {
        bytes_ += '\0';
        open_.push_back(true);
    }

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool isAnyByte(std::size_t at) const { return open_[at]; }
    // The byte at `at`; NUL where any byte is accepted.
    char byteAt(std::size_t at) const { return bytes_[at]; }
    bool hasAnyByte() const;
    // The fixed bytes with NUL at the open positions.
    const Bytes& bytes() const { return bytes_; }

    bool operator==(const ExpectedReply&) const = default;

  private:
    Bytes bytes_;
    std::vector<bool> open_;
};

// Whether `received` is exactly as long as `expected` and equals it at every fixed position.
bool replyMatches(const ExpectedReply& expected, std::string_view received);

}  // namespace tolv
