/*
 * Tests a received reply against an expected one position by position, where an open position
 * accepts whatever byte stands there.
 */
#include "poll/replymatch.h"

#include <algorithm>

namespace tolv {

bool ExpectedReply::hasAnyByte() const {
    return std::find(open_.begin(), open_.end(), true) != open_.end();
}

bool replyMatches(const ExpectedReply& expected, std::string_view received) {
    // Equal lengths keep the index valid in both.
    if (received.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (!expected.isAnyByte(i) && received[i] != expected.byteAt(i))
            return false;
    }
    return true;
}

}  // namespace tolv
