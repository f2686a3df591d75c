#pragma once

#include <string_view>

namespace tolv {

// Shown in the window caption and the start-up banner, and stamped into the settings file.
inline constexpr std::string_view kVersion = "0.0.8B01";

}  // namespace tolv
