/*
 * Holds the framer's parts that need no handler: feed() in the header appends through here, asks
 * for line ends until it gets npos, and books what it throws away.
 */
#include "serial/lineframer.h"

#include <algorithm>

namespace tolv {

void LineFramer::append(std::string_view bytes) {
    buffer_.reserve(buffer_.size() + bytes.size());
    if (!end_.dropNul) {
        buffer_.append(bytes);
        return;
    }
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(buffer_),
                 [](char c) { return c != '\0'; });
}

std::size_t LineFramer::lineEnd(std::size_t start) const {
    switch (end_.kind) {
        case FrameEnd::Kind::Byte:
            return buffer_.find(end_.byte, start);
        case FrameEnd::Kind::Length:
            // With length 30 and start 30, a buffer of 60 bytes gives 59. A length of 0 never ends
            // a line.
            if (end_.length > 0 && buffer_.size() - start >= end_.length)
                return start + end_.length - 1;
            return std::string::npos;
        case FrameEnd::Kind::Silence:
            break;
    }
    return std::string::npos;
}

LineFramer::Discard LineFramer::discard(std::size_t bytes, bool lineEnd) {
    // Reads overlong_ before it is updated below, so just the first discard of a line carries
    // lineStart and counts as an overflow.
    const Discard d{bytes, !overlong_, lineEnd};
    if (d.lineStart)
        ++overflows_;
    discarded_ += bytes;
    overlong_ = !lineEnd;
    return d;
}

}  // namespace tolv
