/*
 * Turns the framer's discard events into few log entries: one when an overlong line starts,
 * repeats spaced by kInterval, and a total when it ends. The caller has to report a port close
 * too, because it ends a stretch without a lineEnd event.
 */
#include "serial/overflownotices.h"

namespace tolv {

std::string OverflowNotices::discardText() {
    return "Error: more than " + std::to_string(LineFramer::kMaxPending) +
           " bytes without line end received, discarded";
}

std::string OverflowNotices::totalText(std::uint64_t bytes) {
    return "Error: " + std::to_string(bytes) + " bytes without line end discarded in all";
}

void OverflowNotices::discarded(const LineFramer::Discard& d, Clock::time_point now,
                                const Log& log) {
    if (d.lineStart) {
        endStretch(log);  // only after a close the framer was not told of
        inStretch_ = true;
        stretchBytes_ = 0;
        lastNotice_ = now;
        log(discardText());
    } else if (!d.lineEnd && inStretch_ && now - lastNotice_ >= kInterval) {
        lastNotice_ = now;
        log(discardText());
    }
    // Added after the reset above, so the first discard counts too: 70000 bytes, then 1000 with
    // the line end, are logged as 71000.
    stretchBytes_ += d.bytes;
    if (d.lineEnd)
        endStretch(log);
}

void OverflowNotices::portClosed(const Log& log) {
    endStretch(log);
}

void OverflowNotices::endStretch(const Log& log) {
    // A close with no overlong line under way logs no total.
    if (!inStretch_)
        return;
    inStretch_ = false;
    log(totalText(stretchBytes_));
}

}  // namespace tolv
