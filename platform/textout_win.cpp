// A console window shows text in its own output code page (437 or 850 in much of the world),
// which garbles UTF-8 such as C:\Users\Jürgen; its wide call takes UTF-16 whatever that page
// is, and changes nothing a later program finds. Output into a pipe or a file keeps the bytes.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/consolecalls_win.h"
#include "platform/textout.h"
#include "platform/wintext_win.h"

namespace tolv {

namespace {

// A console window: a character device that has a console mode (NUL and a serial port have
// none).
bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr &&
           consoleCalls.getFileType(h) == FILE_TYPE_CHAR && consoleCalls.getConsoleMode(h, &mode);
}

bool writeConsole(HANDLE h, std::wstring_view text) {
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), kConsoleChunk));
        // A surrogate pair stays whole.
        if (chunk < text.size() && IS_HIGH_SURROGATE(text[chunk - 1]))
            --chunk;
        DWORD wrote = 0;
        if (!consoleCalls.writeConsole(h, text.data(), chunk, &wrote, nullptr) || wrote == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(wrote);
    }
    return true;
}

}  // namespace

bool writeText(std::FILE* file, std::string_view text) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (isConsole(h)) {
        // What the C library holds goes out first, in its order.
        return std::fflush(file) == 0 && writeConsole(h, toWide(text));
    }
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

}  // namespace tolv
