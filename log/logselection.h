// The log pane's selection: whole visual lines, counted from the top of the pane (the newest
// line is 0), from the line the user started on (the anchor) to the one it reaches now (the
// cursor), in either order.
#pragma once

#include <cstddef>

namespace tolv {

class LogSelection {
  public:
    bool empty() const { return !selected_; }
    std::size_t anchor() const { return anchor_; }
    std::size_t cursor() const { return cursor_; }
    // The first and last selected line (both included); meaningful only when not empty.
    std::size_t first() const;
    std::size_t last() const;
    bool contains(std::size_t line) const;

    // Lines anchor..current of a log of `lineCount` lines, clamped to its last line; nothing
    // in an empty log.
    void select(std::size_t anchor, std::size_t current, std::size_t lineCount);
    void selectAll(std::size_t lineCount);
    // Moves the cursor to `line`, which becomes the anchor too when nothing was selected.
    // True when the selection changed.
    bool extendTo(std::size_t line);
    // True when there was a selection.
    bool clear();

    // `added` lines arrived on top: the selection stays on the lines it covered.
    void linesAdded(std::size_t added);

  private:
    bool selected_ = false;
    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
};

}  // namespace tolv
