/*
 * Turns raw log bytes into short display names, measures line widths from them, reads typed marks
 * back into bytes and searches text without regard to case. A table built once holds the names;
 * byteMark looks them up, and lineCells adds up the widths that follow from them. Going the other
 * way, unescapeMarks passes what stands between angle brackets to markedByte. Both searches and
 * the name lookup compare bytes through fold, so they agree on which letters are equal.
 */
#include "log/logtext.h"

#include "common/escape.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolv {

namespace {

// Names start zero-filled, so a byte given none reads as an empty string. Four chars leave room
// for three letters and the terminator that byteMark's conversion to a view relies on.
struct MarkTable {
    std::array<char[4], 256> names{};
    MarkTable() {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            char* name = names[static_cast<std::size_t>(b)];
            const std::string_view control = controlName(static_cast<unsigned char>(b));
            if (!control.empty()) {
                control.copy(name, control.size());
                name[control.size()] = '\0';
            } else if ((b >= 0x80 && b <= 0x9F) || b == 0xA0 || b == 0xAD) {
                // C1 controls have no glyph; no-break space and soft hyphen look like nothing.
                name[0] = kHex[b >> 4];
                name[1] = kHex[b & 0xF];
                name[2] = '\0';
            }
        }
    }
};

const MarkTable& marks() {
    static const MarkTable table;
    return table;
}

// Adding 0x20 lowers a Latin-1 capital: 0xC4 becomes 0xE4. 0xD7 is the multiplication sign, not a
// letter, so it is left out of the range.
unsigned char fold(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

// The caller must ensure that pos + needle.size() does not exceed hay.size(); nothing is checked
// here.
bool matchesAt(std::string_view hay, std::size_t pos, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k) {
        if (fold(static_cast<unsigned char>(hay[pos + k])) !=
            fold(static_cast<unsigned char>(needle[k]))) {
            return false;
        }
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte a mark's name stands for, -1 for none. A control byte's name wins over hex: "FF" is
// form feed, as escapeControls writes it; 0xFF is written "<xFF>".
int markedByte(std::string_view name) {
    const auto names = [name](int byte) {
        const std::string_view control = controlName(static_cast<unsigned char>(byte));
        return control.size() == name.size() && matchesAt(control, 0, name);
    };
    for (int b = 0; b < 0x20; ++b) {
        if (names(b))
            return b;
    }
    if (names(0x7F))
        return 0x7F;
    if (name.size() == 3 && (name[0] == 'x' || name[0] == 'X'))
        name.remove_prefix(1);
    if (name.size() == 2 && hexValue(name[0]) >= 0 && hexValue(name[1]) >= 0)
        return hexValue(name[0]) * 16 + hexValue(name[1]);
    return -1;
}

}  // namespace

std::string_view byteMark(unsigned char byte) {
    return marks().names[byte];
}

std::size_t lineCells(std::string_view line) {
    std::size_t cells = 0;
    for (char c : line)
        cells += byteCells(static_cast<unsigned char>(c));
    return cells;
}

std::string unescapeMarks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Tested before any mark, so "<<STX>" yields the text "<STX>" and not the control byte.
        if (text.substr(i, 2) == "<<") {
            out += '<';
            i += 2;
            continue;
        }
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i + 1);
            if (close != std::string_view::npos && close - i - 1 <= 3) {
                const int byte = markedByte(text.substr(i + 1, close - i - 1));
                if (byte >= 0) {
                    out += static_cast<char>(byte);
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unrecognised "<" is copied alone and the scan resumes right after it, so "<a<STX>"
        // still decodes the inner mark.
        out += text[i];
        ++i;
    }
    return out;
}

std::size_t findFolded(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.empty() || needle.size() > hay.size())
        return std::string_view::npos;
    const std::size_t last = hay.size() - needle.size();
    const unsigned char first = fold(static_cast<unsigned char>(needle[0]));
    for (std::size_t pos = from; pos <= last; ++pos) {
        if (fold(static_cast<unsigned char>(hay[pos])) == first && matchesAt(hay, pos, needle))
            return pos;
    }
    return std::string_view::npos;
}

std::size_t rfindFolded(std::string_view hay, std::string_view needle, std::size_t before) {
    if (needle.empty() || needle.size() > hay.size() || before == 0)
        return std::string_view::npos;
    // Only the match's start must lie below `before`; its end may reach past it. With 10 bytes, a
    // needle of 3 and before 5, the scan starts at min(4, 7) = 4.
    std::size_t pos = std::min(before - 1, hay.size() - needle.size());
    for (;; --pos) {
        if (matchesAt(hay, pos, needle))
            return pos;
        // Checked before the decrement, since an unsigned pos would wrap below zero.
        if (pos == 0)
            return std::string_view::npos;
    }
}

}  // namespace tolv
