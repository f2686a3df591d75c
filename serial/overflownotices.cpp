#include "serial/overflownotices.h"

namespace tolv {

std::string OverflowNotices::discardText() {
    return "Error: more than " + std::to_string(LineFramer::kMaxPending) +
           " bytes without line end received, discarded";
}

std::string OverflowNotices::totalText(std::uint64_t bytes) {
    return "Error: " + std::to_string(bytes) + " bytes without line end discarded in all";
}

void OverflowNotices::afterFeed(const LineFramer& framer, bool lineEnded, Clock::time_point now,
                                const Log& log) {
    const bool discarded = framer.overflows() != overflowsSeen_;
    overflowsSeen_ = framer.overflows();
    if (lineEnded)
        endStretch(log);
    if (discarded) {
        if (!inStretch_) {
            inStretch_ = true;
            discardedAtStart_ = discardedSeen_;
            lastNotice_ = now;
            log(discardText());
        } else if (now - lastNotice_ >= kInterval) {
            lastNotice_ = now;
            log(discardText());
        }
    }
    discardedSeen_ = framer.discardedBytes();
}

void OverflowNotices::portClosed(const Log& log) {
    endStretch(log);
}

void OverflowNotices::endStretch(const Log& log) {
    if (!inStretch_)
        return;
    inStretch_ = false;
    log(totalText(discardedSeen_ - discardedAtStart_));
}

}  // namespace tolv
