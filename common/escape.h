// Byte strings (frames, received lines, log messages) as text for people and for JSON.
// Plain C++, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

// Printable ASCII as it is; every control byte by its ASCII name in angle brackets ("<STX>",
// "<CR>", "<LF>", "<DEL>"); a byte from 0x80 up as "<xHH>"; "<" itself as "<<", so the text can
// always be read back to the same bytes. The result is one line of pure ASCII.
std::string escapeControls(std::string_view bytes);

// Only the control bytes named as escapeControls names them; every other byte as it is. For
// names printed to a terminal (ports, profiles, paths): an escape sequence or a line break in one
// can neither act on the terminal nor split a line, and a path's UTF-8 letters still read as
// letters.
std::string escapeControlBytes(std::string_view bytes);

// The ASCII name of a control byte ("NUL" .. "US", "DEL"); empty for any other byte.
std::string_view controlName(unsigned char byte);

// A JSON string literal, quotes included: each byte stands for the code point of the same value
// (Latin-1), so every byte string survives a JSON round trip unchanged. Pure ASCII: bytes
// below 0x20 and from 0x7F up are written as \u00XX escapes (or \b \t \n \f \r).
std::string jsonString(std::string_view bytes);

// `text` fit for XML (and HTML) character data and attribute values: &, <, >, " and ' as
// entities, and every control byte except LF, and every byte from 0x7F up, as escapeControls
// writes it, so no byte from outside can make a document invalid or add markup to it.
std::string xmlEscape(std::string_view text);

}  // namespace tolv
