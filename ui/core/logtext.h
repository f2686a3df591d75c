// How the log's raw bytes are shown, copied as text and searched. Frames are full of control
// bytes that no font draws legibly, so each such byte gets a short name ("STX", "9F") that the
// pane draws as a boxed mark of its own and that "copy as text" writes as "<STX>".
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

// Width of a line in character cells.
std::size_t lineCells(std::string_view line);

// The bytes with every marked byte written as "<NAME>" ("<STX>", "<CR>", "<9F>").
std::string escapeMarks(std::string_view bytes);

// The reverse for text typed by a user: "<NAME>" of any mark and "<hh>" (two hex digits) become
// that byte; everything else, including unknown names in angle brackets, stays as typed.
std::string unescapeMarks(std::string_view text);

// Position of the first match of needle in hay at or after `from`, ignoring the case of Latin-1
// letters; npos when there is none or the needle is empty.
std::size_t findFolded(std::string_view hay, std::string_view needle, std::size_t from = 0);

// Position of the last match that starts before `before`; npos when there is none.
std::size_t rfindFolded(std::string_view hay, std::string_view needle,
                        std::size_t before = std::string_view::npos);

}  // namespace tolv
