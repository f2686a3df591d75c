/*
 * Holds a range of lines as two ends in either order plus a flag, and shifts both ends when lines
 * arrive on top. The ends count only while the flag is set: clear() drops the flag and leaves them
 * stale.
 */
#include "log/logselection.h"

#include <algorithm>

namespace tolv {

std::size_t LogSelection::first() const {
    return std::min(anchor_, cursor_);
}

std::size_t LogSelection::last() const {
    return std::max(anchor_, cursor_);
}

bool LogSelection::contains(std::size_t line) const {
    return selected_ && line >= first() && line <= last();
}

void LogSelection::select(std::size_t anchor, std::size_t current, std::size_t lineCount) {
    if (lineCount == 0) {
        clear();
        return;
    }
    // Either end is clamped: in a log of 10 lines a current of 15 becomes 9.
    anchor_ = std::min(anchor, lineCount - 1);
    cursor_ = std::min(current, lineCount - 1);
    selected_ = true;
}

void LogSelection::selectAll(std::size_t lineCount) {
    if (lineCount > 0)
        select(0, lineCount - 1, lineCount);
}

bool LogSelection::extendTo(std::size_t line) {
    if (selected_ && cursor_ == line)
        return false;
    // An anchor left over from before a clear() must not come back.
    if (!selected_)
        anchor_ = line;
    cursor_ = line;
    selected_ = true;
    return true;
}

bool LogSelection::clear() {
    const bool had = selected_;
    selected_ = false;
    return had;
}

void LogSelection::linesAdded(std::size_t added) {
    // Line indices count from the top, so everything already there moved down.
    if (selected_) {
        anchor_ += added;
        cursor_ += added;
    }
}

}  // namespace tolv
