/*
 * Runs a search through the log in slices on top of LogStore::findSome(). setText() turns typed
 * marks into bytes, search(), next() and previous() only set the place to start from, and repeated
 * step() calls do the work until one returns true. The caller reports new lines through
 * linesAdded() to keep the match in place, while a running search corrects its own place.
 */
#include "log/logfind.h"

#include "log/logtext.h"

namespace tolv {

void LogFind::setText(std::string_view typed) {
    needle_ = unescapeMarks(typed);
    needleParts_.clear();
    splitLines(needle_, [this](std::string_view part) { needleParts_.push_back(part.size()); });
    stop();
}

void LogFind::stop() {
    match_.reset();
    searching_ = false;
}

bool LogFind::search(std::size_t line, std::size_t column, bool down) {
    if (needle_.empty())
        return false;
    at_ = Place{line, column, store_.lineCount(), down, false};
    searching_ = true;
    return true;
}

bool LogFind::next(std::size_t top) {
    // Starts one column past the match, so overlapping matches count: "aa" in "aaa" is found at 0,
    // then at 1.
    return match_ ? search(match_->line, match_->column + 1, true) : search(top, 0, true);
}

bool LogFind::previous(std::size_t top) {
    return match_ ? search(match_->line, match_->column, false) : search(top, 0, false);
}

bool LogFind::step(const SliceEnd& end) {
    // `end` is looked at only after a slice, so each call makes progress.
    constexpr std::size_t kLines = 4096;
    while (searching_) {
        // New entries above move the place to go on from down.
        at_.line += store_.lineCount() - at_.lines;
        at_.lines = store_.lineCount();
        const LogStore::FindProgress found =
            store_.findSome(needle_, at_.line, at_.column, at_.down, kLines);
        if (!found.done) {
            at_.line = found.line;
            at_.column = found.column;
        } else if (!found.match && !at_.wrapped) {
            // Past the last match the search goes round, as in an editor.
            at_ = Place{at_.down ? 0 : store_.lineCount(), 0, store_.lineCount(), at_.down, true};
        } else {
            // The round after a wrap covers the whole log, so a sole match is found again; without
            // one the old match is dropped here.
            match_ = found.match;
            searching_ = false;
            return true;
        }
        if (end.passed())
            return false;
    }
    return true;
}

void LogFind::linesAdded(std::size_t added) {
    if (match_)
        match_->line += added;
}

void LogFind::forEachHighlight(
    std::size_t lineIndex, std::string_view line,
    const std::function<bool(std::size_t from, std::size_t length, bool current)>& fn) const {
    if (needle_.empty())
        return;
    if (needleParts_.size() > 1) {
        if (match_ && lineIndex >= match_->line && lineIndex - match_->line < needleParts_.size()) {
            const std::size_t k = lineIndex - match_->line;
            fn(k == 0 ? match_->column : 0, needleParts_[k], true);
        }
        return;
    }
    for (std::size_t at = findFolded(line, needle_, 0); at != std::string_view::npos;
         at = findFolded(line, needle_, at + 1)) {
        if (!fn(at, needle_.size(), match_ && match_->line == lineIndex && match_->column == at))
            return;
    }
}

}  // namespace tolv
