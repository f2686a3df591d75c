// Find over the log store without a pane: where the next and previous match are, going round
// past the ends, control bytes by name, text over line breaks, and a search cut in slices while
// entries arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "log/logfind.h"
#include "log/logstore.h"
#include "log/sliceend.h"

namespace {

using Match = tolv::LogStore::Match;

// Runs the search to its end, a slice at a time (every slice as short as can be).
void finish(tolv::LogFind& find) {
    while (!find.step(tolv::SliceEnd(std::chrono::nanoseconds(0)))) {
    }
}

// Looks for `text` from the top of the log down, to the end of the search.
void findFromTop(tolv::LogFind& find, std::string_view text) {
    find.setText(text);
    ASSERT_TRUE(find.search(0, 0, true));
    finish(find);
}

// 100 entries; every tenth says "Timeout Antwort: <n>". Newest on top, so entry 90 is on line 9
// and entry 0 on line 99.
void fillTimeouts(tolv::LogStore& store) {
    for (int i = 0; i < 100; ++i)
        store.add(i % 10 == 0 ? "Timeout Antwort: " + std::to_string(i) : "ok");
}

struct WalkCase {
    const char* name;
    const char* text;
    enum Kind { Search, Next, Previous } kind;
    std::optional<Match> from;  // the current match before, set by searching for it
    std::optional<Match> expected;
};

TEST(LogFind, NextAndPreviousWalkTheMatchesAndGoRound) {
    const WalkCase cases[] = {
        {"first from the top", "timeout", WalkCase::Search, std::nullopt, Match{9, 0}},
        {"any case", "TIMEOUT antwort: 5", WalkCase::Search, std::nullopt, Match{49, 0}},
        {"next below the match", "timeout", WalkCase::Next, Match{9, 0}, Match{19, 0}},
        {"previous above the match", "timeout", WalkCase::Previous, Match{19, 0}, Match{9, 0}},
        {"previous from the newest goes round to the oldest", "timeout", WalkCase::Previous,
         Match{9, 0}, Match{99, 0}},
        {"next from the oldest goes round to the newest", "timeout", WalkCase::Next, Match{99, 0},
         Match{9, 0}},
        {"next on the same line", "o", WalkCase::Next, Match{9, 4}, Match{9, 12}},
        {"next without a match starts at the top of the view", "antwort", WalkCase::Next,
         std::nullopt, Match{29, 8}},
        {"previous without a match goes up from the top of the view", "antwort", WalkCase::Previous,
         std::nullopt, Match{19, 8}},
        {"nothing there", "missing", WalkCase::Search, std::nullopt, std::nullopt},
    };
    tolv::LogStore store;
    fillTimeouts(store);
    constexpr std::size_t kTop = 20;  // the top line of the view
    for (const WalkCase& c : cases) {
        tolv::LogFind find(store);
        find.setText(c.text);
        if (c.from) {
            ASSERT_TRUE(find.search(c.from->line, c.from->column, true)) << c.name;
            finish(find);
            ASSERT_EQ(find.match(), c.from) << c.name;
        }
        bool started = false;
        switch (c.kind) {
            case WalkCase::Search:
                started = find.search(0, 0, true);
                break;
            case WalkCase::Next:
                started = find.next(kTop);
                break;
            case WalkCase::Previous:
                started = find.previous(kTop);
                break;
        }
        ASSERT_TRUE(started) << c.name;
        EXPECT_TRUE(find.searching()) << c.name;
        finish(find);
        EXPECT_FALSE(find.searching()) << c.name;
        EXPECT_EQ(find.match(), c.expected) << c.name;
    }
}

// Control bytes are typed by name, as Copy as text writes them; a text with the entry's line
// breaks in it matches across them.
TEST(LogFind, NamedBytesAndLineBreaksAreFound) {
    const struct {
        const char* name;
        const char* typed;
        std::string needle;
        std::vector<std::size_t> parts;
        std::vector<Match> matches;  // first, then each next
    } cases[] = {
        {"a named byte", "<stx>ok", "\x02ok", {3}, {{0, 6}, {0, 15}, {0, 6}}},
        {"a hex byte", "<x03> and", "\x03 and", {5}, {{0, 9}, {0, 9}}},
        {"over a line break", "reply<CR><LF>second", "reply\r\nsecond", {5, 6}, {{1, 3}}},
    };
    tolv::LogStore store;
    store.add("an reply\r\nsecond line");
    store.add("reply \x02OK\x03 and \x02OK\x03");
    // Lines: "reply STX OK ETX ...", "an reply", "second line"
    for (const auto& c : cases) {
        tolv::LogFind find(store);
        findFromTop(find, c.typed);
        EXPECT_EQ(find.needle(), c.needle) << c.name;
        EXPECT_EQ(find.needleParts(), c.parts) << c.name;
        for (std::size_t i = 0; i < c.matches.size(); ++i) {
            EXPECT_EQ(find.match(), c.matches[i]) << c.name << " " << i;
            find.next(0);
            finish(find);
        }
    }
}

TEST(LogFind, AnEmptyTextStartsNoSearch) {
    tolv::LogStore store;
    fillTimeouts(store);
    tolv::LogFind find(store);
    find.setText("<stx");  // not a name: the text as typed
    EXPECT_EQ(find.needle(), "<stx");
    find.setText("");
    EXPECT_FALSE(find.search(0, 0, true));
    EXPECT_FALSE(find.next(0));
    EXPECT_FALSE(find.previous(0));
    EXPECT_FALSE(find.searching());
}

// A new text, or closing find, forgets the match and stops the search; the text stays for the
// bar's next opening.
TEST(LogFind, NewTextAndStopForgetTheMatch) {
    tolv::LogStore store;
    fillTimeouts(store);
    tolv::LogFind find(store);
    findFromTop(find, "timeout");
    ASSERT_TRUE(find.match());
    find.setText("antwort");
    EXPECT_FALSE(find.match());
    find.search(0, 0, true);
    find.stop();
    EXPECT_FALSE(find.searching());
    EXPECT_FALSE(find.match());
    EXPECT_EQ(find.needle(), "antwort");
}

// A search over a log too long for one slice is cut into several; entries that arrive between
// them push the place it goes on from down, so it still ends on the match it was after.
TEST(LogFind, ASlicedSearchFollowsEntriesArrivingOnTop) {
    constexpr std::size_t kEntries = 40000;
    // Down from the top to the oldest entry, and up from the bottom to the newest.
    for (const bool down : {true, false}) {
        const std::size_t target = down ? 0 : kEntries - 1;
        tolv::LogStore store;
        for (std::size_t i = 0; i < kEntries; ++i)
            store.add(i == target ? "the oldest entry" : "entry " + std::to_string(i));
        tolv::LogFind find(store);
        find.setText("OLDEST");
        ASSERT_TRUE(find.search(down ? 0 : store.lineCount(), 0, down));
        int slices = 0;
        while (!find.step(tolv::SliceEnd(std::chrono::nanoseconds(0)))) {
            store.add("arrived\r\n");
            ++slices;
        }
        EXPECT_GT(slices, 0) << down;
        EXPECT_EQ(find.match(), (Match{store.firstLineOfEntry(target), 4})) << down;
    }
}

TEST(LogFind, TheMatchStaysOnItsLineAsLinesArrive) {
    tolv::LogStore store;
    fillTimeouts(store);
    tolv::LogFind find(store);
    findFromTop(find, "Antwort: 90");
    ASSERT_EQ(find.match(), (Match{9, 8}));
    store.add("ok\r\n");
    find.linesAdded(2);
    EXPECT_EQ(find.match(), (Match{11, 8}));
    EXPECT_EQ(store.line(11), "Timeout Antwort: 90");
}

// What the pane highlights on a line: every match, the current one marked, left to right; a
// text over line breaks only for the current match, its part on each line.
TEST(LogFind, HighlightsAreTheMatchesOfALine) {
    using Highlight = std::tuple<std::size_t, std::size_t, bool>;
    tolv::LogStore store;
    store.add("x ab\nab y");
    store.add("ab AB ab");
    // Lines: "ab AB ab", "x ab", "ab y"
    const auto highlights = [&](tolv::LogFind& find, std::size_t line, std::size_t stopAfter = 99) {
        std::vector<Highlight> out;
        find.forEachHighlight(line, store.line(line),
                              [&](std::size_t from, std::size_t length, bool current) {
                                  out.emplace_back(from, length, current);
                                  return out.size() < stopAfter;
                              });
        return out;
    };
    tolv::LogFind find(store);
    EXPECT_TRUE(highlights(find, 0).empty());  // no text
    find.setText("ab");
    EXPECT_EQ(highlights(find, 0),
              (std::vector<Highlight>{{0, 2, false}, {3, 2, false}, {6, 2, false}}));
    find.search(0, 1, true);
    finish(find);
    ASSERT_EQ(find.match(), (Match{0, 3}));
    EXPECT_EQ(highlights(find, 0),
              (std::vector<Highlight>{{0, 2, false}, {3, 2, true}, {6, 2, false}}));
    EXPECT_EQ(highlights(find, 0, 1), (std::vector<Highlight>{{0, 2, false}}));
    EXPECT_EQ(highlights(find, 1), (std::vector<Highlight>{{2, 2, false}}));

    find.setText("ab<LF>ab");
    EXPECT_TRUE(highlights(find, 1).empty());  // no current match yet
    findFromTop(find, "ab<LF>ab");
    ASSERT_EQ(find.match(), (Match{1, 2}));
    EXPECT_TRUE(highlights(find, 0).empty());
    EXPECT_EQ(highlights(find, 1), (std::vector<Highlight>{{2, 2, true}}));
    EXPECT_EQ(highlights(find, 2), (std::vector<Highlight>{{0, 2, true}}));
}

}  // namespace
