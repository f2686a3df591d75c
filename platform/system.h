// Which system this build runs on, for code that tells the user about either (help texts, manual
// pages) and so keeps both at hand. Plain C++.
#pragma once

namespace tolv {

enum class System { Posix, Windows };

#ifdef _WIN32
inline constexpr System kThisSystem = System::Windows;
#else
inline constexpr System kThisSystem = System::Posix;
#endif

}  // namespace tolv
