// Device profiles as files a person writes and edits, in the INI dialect of the settings file
// (sections "[Name]", "Key=Value" lines, names in any letter case, blanks around names and
// values ignored, ";" comment lines, lines ending in CR LF, LF or CR). Plain C++, no Qt.
//
//   [Profile]   Version=1, Name
//   [Line]      Speed, DataBits (5..8), Parity (None, Even, Odd), StopBits (1, 1.5, 2),
//               FlowControl (None, RtsCts, XonXoff), RTS and DTR (On, Off)
//   [Poll]      PeriodMs; ReplyEnd=Byte with EndByte, ReplyEnd=Length with ReplyLength, or
//               ReplyEnd=Silence with SilenceMs
//   [Step1] ... [Step16]   Request, Reply
//
// Every key is required, except those of the other ways a reply can end. Bytes are written as
// the log writes them as text (escapeControls): printable ASCII as it is, "<STX>", "<CR>" ...
// for control bytes, "<xHH>" for any byte by its value, "<<" for "<" itself; in a Reply,
// "<?>" stands for any one byte. So a reply copied from the log as text pastes into a profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "poll/profile.h"
#include "poll/replymatch.h"

namespace tolv {

// The version of the format this program reads and writes.
inline constexpr std::int32_t kProfileVersion = 1;
// A profile is a few hundred bytes; a larger file than this is no profile.
inline constexpr std::size_t kMaxProfileFileSize = std::size_t{64} * 1024;
// The longest request or reply a profile holds.
inline constexpr std::size_t kMaxFrameSize = 4096;

// Why a text is no profile: the file, the line (1-based) and the reason.
struct ProfileError {
    std::string file;
    std::int32_t line = 0;
    std::string reason;

    // "file:line: reason", as compilers and editors know it; "file: reason" when the file as a
    // whole is no profile (line 0), and the reason alone when no file is named.
    std::string message() const;
};

struct ProfileParse {
    std::optional<DeviceProfile> profile;
    ProfileError error;  // when profile is empty
};

// The profile that `text` describes; `fileName` is only for the error message. A text with a
// UTF-8 byte order mark at its start is read through it.
ProfileParse parseProfile(std::string_view text, std::string_view fileName);

// The profile as a file that parseProfile reads back to an equal profile, every key written.
std::string printProfile(const DeviceProfile& profile);

// Bytes in the notation above. Nothing, with the reason, for text that is not in it (an
// unknown "<NAME>", a "<" without its ">", a raw control byte or a byte from 0x80, or "<?>"
// where `anyByte` is false).
std::optional<ExpectedReply> parseBytes(std::string_view text, bool anyByte, std::string* reason);
// The notation of `bytes`; a blank at the start or the end is written "<x20>" so that the
// dialect, which ignores blanks there, keeps it.
std::string printBytes(const ExpectedReply& bytes);

}  // namespace tolv
