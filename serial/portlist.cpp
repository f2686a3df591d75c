/*
 * Orders port names and turns lists of them into comma-separated text and back. Comparison walks
 * both names through nextChar and foldCase; nameLess adds a tie-break by bytes, and sortNames and
 * offeredPorts build on that order. joinPortNames and splitPortNames share one quoting rule, so a
 * change to one needs the matching change in the other.
 */
#include "serial/portlist.h"

#include <algorithm>
#include <cstdint>

namespace tolv {

namespace {

bool needsQuotes(std::string_view name) {
    // Without quotes, a list holding one empty name would give the same text as an empty list.
    return name.empty() || name.find_first_of(" ,\"") != std::string_view::npos;
}

constexpr std::uint32_t kStrayByteBase = 0x110000;  // above every Unicode code point

// Decodes one character at `pos`: a valid UTF-8 sequence gives its code point, any other byte
// gives kStrayByteBase + the byte. Advances `pos`.
std::uint32_t nextChar(std::string_view s, std::size_t& pos) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. `pos` must be
    // below s.size() on entry.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    }
    // The length is checked before the loop, so no continuation byte is read past the end. C3 A9
    // passes and gives (0x03 << 6) | 0x29 = 0xE9.
    bool valid = len != 0 && pos + len <= s.size();
    for (std::size_t i = 1; valid && i < len; ++i) {
        const unsigned char c = byte(pos + i);
        valid = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are no characters
    // either.
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
        // Only the lead is consumed, so the bytes after it are decoded afresh.
        ++pos;
        return kStrayByteBase + lead;
    }
    pos += len;
    return cp;
}

std::uint32_t foldCase(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    // 0xD7 is the multiplication sign, which has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;  // Latin-1 capitals
    return c;
}

}  // namespace

std::string joinPortNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ',';
        const std::string& name = names[i];
        if (!needsQuotes(name)) {
            text += name;
            continue;
        }
        text += '"';
        for (char c : name) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::vector<std::string> splitPortNames(std::string_view text) {
    std::vector<std::string> names;
    if (text.empty())
        return names;
    std::size_t pos = 0;
    while (true) {
        std::string name;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size()) {
                if (text[pos] == '"') {
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        name += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;  // closing quote
                    break;
                }
                name += text[pos++];
            }
        }
        // The search starts behind the closing quote, so quoted commas do not split: "a,b"c,d
        // gives a,bc and d.
        const auto comma = text.find(',', pos);
        const auto stop = comma == std::string_view::npos ? text.size() : comma;
        name.append(text.substr(pos, stop - pos));
        names.push_back(std::move(name));
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma `pos` equals text.size(), and one more round adds an empty name.
        pos = comma + 1;
    }
    return names;
}

int compareNames(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = foldCase(nextChar(a, i));
        const auto cb = foldCase(nextChar(b, j));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // One name is a prefix of the other here; the shorter sorts first, as COM1 before COM10.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool nameLess(std::string_view a, std::string_view b) {
    const int c = compareNames(a, b);
    return c != 0 ? c < 0 : a < b;
}

void sortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return nameLess(a, b); });
}

std::vector<std::string> offeredPorts(std::vector<std::string> ports) {
    sortNames(ports);
    // ISDN cards register pseudo ports whose names start the sorted list; only those at the
    // front go, a name containing "AVM" further down is a real port of some other kind.
    const auto firstKept = std::find_if(ports.begin(), ports.end(), [](const std::string& p) {
        return p.find("AVM") == std::string::npos;
    });
    // When every name contains "AVM", firstKept is end() and the result is empty.
    ports.erase(ports.begin(), firstKept);
    return ports;
}

}  // namespace tolv
