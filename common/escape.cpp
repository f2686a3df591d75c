/*
 * Turns arbitrary bytes into text that can be shown, logged or embedded, one byte at a time and
 * without looking at neighbours. The table of control names and the hex digits are shared:
 * controlName and escapeControls read the table, escapeControlBytes goes through controlName, and
 * xmlEscape passes the bytes it cannot show to escapeControls. Each function builds a new string,
 * so empty input gives empty output, apart from jsonString, which still writes its two quotes.
 */
#include "common/escape.h"

#include <array>

namespace tolv {

namespace {

// Indexed by the byte value itself, so the order is fixed: entry 0x02 must stay "STX". DEL, 0x7F,
// lies outside the table and is handled apart.
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string_view controlName(unsigned char byte) {
    if (byte < 0x20)
        return kControlNames[byte];
    return byte == 0x7F ? "DEL" : "";
}

std::string escapeControls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative: it would pass the test
        // below and index the table out of bounds. The cast keeps it in 0 to 255.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            out += '<';
            out += kControlNames[c];
            out += '>';
        } else if (c == 0x7F) {
            out += "<DEL>";
        } else if (c >= 0x80) {
            out += "<x";
            // High half first: 0xE4 gives digits 14 and 4, so "<xE4>".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            out += '>';
        } else if (c == '<') {
            // Doubling keeps the text unambiguous, since no control name begins with "<": "<<CR>"
            // is the typed text "<CR>", while "<CR>" is the control byte.
            out += "<<";
        } else {
            out += ch;
        }
    }
    return out;
}

std::string escapeControlBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const std::string_view name = controlName(static_cast<unsigned char>(ch));
        // An empty name means the byte is not a control byte. "<" is not doubled here, so unlike
        // escapeControls the result cannot be read back with certainty.
        if (name.empty()) {
            out += ch;
        } else {
            out += '<';
            out += name;
            out += '>';
        }
    }
    return out;
}

std::string jsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\n':
                out += ch;
                break;
            default:
                // The recursion goes one level deep: escapeControls returns printable ASCII, which
                // never reaches this branch again. A tab becomes "<HT>" and then "&lt;HT&gt;".
                if (byte < 0x20 || byte >= 0x7F) {
                    // "<STX>", "<xE4>": the markup's own brackets escaped in turn
                    out += xmlEscape(escapeControls(std::string_view(&ch, 1)));
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace tolv
