// The log pane's selection on its own: whole visual lines counted from the top, kept on their
// lines as new ones arrive above.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "log/logselection.h"

namespace {

using tolv::LogSelection;

// Both ends are inclusive, so a single line is {2, 2} and no Range can stand for an empty
// selection. The defaulted comparison is what lets EXPECT_EQ compare optionals of it.
struct Range {
    std::size_t first;
    std::size_t last;
    bool operator==(const Range&) const = default;
};

std::optional<Range> rangeOf(const LogSelection& s) {
    if (s.empty())
        return std::nullopt;
    return Range{s.first(), s.last()};
}

struct SelectionCase {
    const char* name;
    std::function<void(LogSelection&)> act;
    std::optional<Range> expected;
};

// The arguments of select() are anchor, cursor and line count. With 5 lines the last index is 4,
// so (1, 9, 5) gives 1..4 and (7, 9, 5) puts both ends on 4.
TEST(LogSelection, OperationsGiveTheirRange) {
    const SelectionCase cases[] = {
        {"nothing at first", [](LogSelection&) {}, std::nullopt},
        {"one line", [](LogSelection& s) { s.select(2, 2, 5); }, Range{2, 2}},
        {"anchor below the cursor", [](LogSelection& s) { s.select(3, 1, 5); }, Range{1, 3}},
        {"clamped to the last line", [](LogSelection& s) { s.select(1, 9, 5); }, Range{1, 4}},
        {"both past the end", [](LogSelection& s) { s.select(7, 9, 5); }, Range{4, 4}},
        {"none in an empty log", [](LogSelection& s) { s.select(0, 0, 0); }, std::nullopt},
        {"an empty log drops the selection",
         [](LogSelection& s) {
             // There must be a selection first, or the case would pass even if select() on an
             // empty log left the old one standing.
             s.select(0, 1, 5);
             s.select(0, 0, 0);
         },
         std::nullopt},
        {"all", [](LogSelection& s) { s.selectAll(5); }, Range{0, 4}},
        {"all of an empty log", [](LogSelection& s) { s.selectAll(0); }, std::nullopt},
        {"cleared",
         [](LogSelection& s) {
             s.select(0, 3, 5);
             s.clear();
         },
         std::nullopt},
        {"extended from nothing starts there", [](LogSelection& s) { s.extendTo(3); }, Range{3, 3}},
        {"extended down from the anchor",
         [](LogSelection& s) {
             s.select(1, 1, 5);
             s.extendTo(3);
         },
         Range{1, 3}},
        {"extended up past the anchor",
         [](LogSelection& s) {
             s.select(2, 3, 5);
             s.extendTo(0);
         },
         Range{0, 2}},
        {"lines added on top move it down",
         [](LogSelection& s) {
             s.select(0, 1, 3);
             s.linesAdded(2);
         },
         Range{2, 3}},
        {"lines added leave no selection empty", [](LogSelection& s) { s.linesAdded(2); },
         std::nullopt},
    };
    for (const SelectionCase& c : cases) {
        // A fresh selection for each case, so no case depends on the one before.
        LogSelection s;
        c.act(s);
        EXPECT_EQ(rangeOf(s), c.expected) << c.name;
    }
}

// The anchor stays where the user started, wherever the cursor goes and whatever arrives above.
TEST(LogSelection, AnchorAndCursorKeepTheirRoles) {
    LogSelection s;
    // The anchor lies below the cursor here, so a selection that kept only its sorted ends would
    // fail.
    s.select(4, 1, 10);
    EXPECT_EQ(s.anchor(), 4u);
    EXPECT_EQ(s.cursor(), 1u);
    s.linesAdded(3);
    EXPECT_EQ(s.anchor(), 7u);
    EXPECT_EQ(s.cursor(), 4u);
    EXPECT_TRUE(s.extendTo(9));
    EXPECT_EQ(s.anchor(), 7u);
    EXPECT_EQ(s.cursor(), 9u);
    // The parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(rangeOf(s), (Range{7, 9}));
}

TEST(LogSelection, ContainsExactlyItsLines) {
    LogSelection s;
    EXPECT_FALSE(s.contains(0));
    // Selected upwards, this covers 2..5; the lines probed include both ends and their outer
    // neighbours.
    s.select(5, 2, 10);
    const std::pair<std::size_t, bool> lines[] = {
        {1, false}, {2, true}, {4, true}, {5, true}, {6, false}};
    for (const auto& [line, inside] : lines) {
        EXPECT_EQ(s.contains(line), inside) << line;
    }
}

// Callers repaint only on a change: extending to where the cursor already is, or clearing
// nothing, is none.
TEST(LogSelection, ReportsWhetherItChanged) {
    LogSelection s;
    EXPECT_FALSE(s.clear());
    EXPECT_TRUE(s.extendTo(2));
    EXPECT_FALSE(s.extendTo(2));
    EXPECT_TRUE(s.extendTo(3));
    EXPECT_TRUE(s.clear());
    EXPECT_FALSE(s.clear());
}

}  // namespace
