/*
 * Reads a whole string as a 32-bit integer or gives nothing. The sign is taken off first, then the
 * prefix chooses between the hexadecimal and the decimal path.
 */
#include "common/strtoint.h"

namespace tolv {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::string_view hex;
    if (text.starts_with('$')) {
        hex = text.substr(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        hex = text.substr(2);
    }
    // A non-null pointer marks that a prefix was seen, even when no digits follow it, so "$" alone
    // is refused here instead of being read as decimal.
    if (hex.data() != nullptr) {
        if (hex.empty() || hex.size() > 8)
            return std::nullopt;
        std::uint32_t value = 0;
        for (char c : hex) {
            int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        // Negating as unsigned wraps without overflow: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1.
        if (negative)
            value = 0u - value;
        return static_cast<std::int32_t>(value);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // One above the maximum must pass, because "-2147483648" holds 2147483648 until the sign
        // is applied. Stopping here also keeps long digit strings from overflowing the 64-bit
        // value.
        if (value > std::int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace tolv
