// How the log's raw bytes are shown and searched. Frames are full of control bytes that no font
// draws legibly, so each such byte gets a short name ("STX", "9F") that the pane draws as a
// boxed mark of its own. As text they are written by escapeControls ("<STX>", "<x9F>").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv {

// Character cells a marked byte takes in the pane; every other byte takes one.
inline constexpr std::size_t kMarkCells = 3;

// The name of a byte shown as a mark: the ASCII mnemonic of a control byte ("NUL" .. "US",
// "DEL"), two hex digits for the C1 range, no-break space and soft hyphen ("9F", "A0"). Empty
// for a byte that is shown as its own Latin-1 character.
std::string_view byteMark(unsigned char byte);

inline std::size_t byteCells(unsigned char byte) {
    return byteMark(byte).empty() ? 1 : kMarkCells;
}

// Calls fn for each visual line of an entry: split at LF, CR LF and a lone CR; the text after
// the last break is a line too, even when empty, so a break at the very end leaves an empty
// line below the entry and an empty entry is one empty line.
template <typename Fn>
void splitLines(std::string_view entry, Fn&& fn) {
    const std::size_t n = entry.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = entry[i];
        if (c == '\n' || c == '\r') {
            fn(entry.substr(start, i - start));
            if (c == '\r' && i + 1 < n && entry[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    fn(entry.substr(start));
}

// Width of a line in character cells.
std::size_t lineCells(std::string_view line);

// Bytes from text a user typed or pasted: "<NAME>" of a control byte, "<xhh>" and "<hh>" (hex)
// become that byte and "<<" a "<", as escapeControls writes them; everything else, including
// unknown names in angle brackets, stays as typed. A name wins over hex ("<FF>" is form feed),
// so whatever escapeControls writes reads back to the same bytes.
std::string unescapeMarks(std::string_view text);

// Position of the first match of needle in hay at or after `from`, ignoring the case of Latin-1
// letters; npos when there is none or the needle is empty.
std::size_t findFolded(std::string_view hay, std::string_view needle, std::size_t from = 0);

// Position of the last match that starts before `before`; npos when there is none.
std::size_t rfindFolded(std::string_view hay, std::string_view needle,
                        std::size_t before = std::string_view::npos);

}  // namespace tolv
