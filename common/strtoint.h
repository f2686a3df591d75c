// The one integer text rule of the program (settings values, menu captions).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolv {

// An optional sign and decimal digits within the 32-bit signed range, or hexadecimal digits
// after "$", "0x" or "0X" (up to 8 digits, taken as the 32-bit pattern). Nothing else: no
// blanks, no trailing text, no empty text.
std::optional<std::int32_t> parseInt32(std::string_view text);

inline std::int32_t strToIntDef(std::string_view text, std::int32_t def) {
    return parseInt32(text).value_or(def);
}

}  // namespace tolv
