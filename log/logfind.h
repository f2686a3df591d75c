// Find in the log: the text to look for, the current match and the search for the next one.
// A search over a long log goes on a slice at a time (step()), so the UI thread stays free for
// the window's other events; entries that arrive meanwhile are taken into account.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/logstore.h"
#include "log/sliceend.h"

namespace tolv {

class LogFind {
  public:
    explicit LogFind(const LogStore& store) : store_(store) {}

    // The text to look for as typed (Latin-1): "<STX>", "<xhh>" and "<hh>" name bytes (see
    // unescapeMarks). Forgets the match and stops the search.
    void setText(std::string_view typed);
    // The bytes looked for, and the lengths of their lines: more than one where the text has
    // line breaks.
    const std::string& needle() const { return needle_; }
    const std::vector<std::size_t>& needleParts() const { return needleParts_; }

    std::optional<LogStore::Match> match() const { return match_; }
    // Forgets the match and stops the search; the text stays.
    void stop();

    // Starts a search from (line, column) down the pane, or with `down` false up from there.
    // False, and no search, for an empty text.
    bool search(std::size_t line, std::size_t column, bool down);
    // The next match below the current one, or the previous one above it; without a match,
    // from the start of line `top` (the top of the view).
    bool next(std::size_t top);
    bool previous(std::size_t top);
    // Goes on with the search until it ends or `end` has passed. True when it has ended, with
    // match() its outcome: past the last match it goes round once, as in an editor.
    bool step(const SliceEnd& end);
    bool searching() const { return searching_; }

    // `added` lines arrived on top: the match stays on its line.
    void linesAdded(std::size_t added);

    // The matches to highlight on visual line `lineIndex` (bytes `line`), left to right, with
    // whether each is the current match; fn returns false to stop. A text with line breaks is
    // highlighted for the current match only, a part on each line it covers.
    void forEachHighlight(
        std::size_t lineIndex, std::string_view line,
        const std::function<bool(std::size_t from, std::size_t length, bool current)>& fn) const;

  private:
    struct Place {
        std::size_t line = 0;
        std::size_t column = 0;
        std::size_t lines = 0;  // the log's lines when `line` was set
        bool down = true;
        bool wrapped = false;
    };

    const LogStore& store_;
    std::string needle_;
    std::vector<std::size_t> needleParts_;
    std::optional<LogStore::Match> match_;
    bool searching_ = false;
    Place at_;
};

}  // namespace tolv
