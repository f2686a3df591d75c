// Feeds the line framer a byte stream cut into chunks as the input says, and checks that every
// byte without NUL comes out exactly once: in a line, in a discarded run, or in the remainder.
//
// Input format, repeated until the input ends:
//   c < 0xF0:  the next c bytes (fewer if the input ends first) end the current chunk, which is
//              then fed;
//   c >= 0xF0: the next byte repeated (c - 0xEF) * 4 KiB + 1 times is added to the current chunk,
//              so that short inputs can cross the cap on an unfinished line, in one chunk or in
//              several, with or without a line end in the same chunk.
// Whatever is left in the current chunk at the end of the input is fed as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "serial/lineframer.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Enough to cross the cap many times without making one input slow.
constexpr std::size_t kMaxStream = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tolv::LineFramer framer;
    std::string stripped;  // everything fed so far, without NULs
    std::size_t at = 0;    // how much of `stripped` has come out
    std::uint64_t discardedBefore = 0;
    std::uint64_t overflowsBefore = 0;
    std::string chunk;

    for (std::size_t pos = 0; pos < input.size() && stripped.size() < kMaxStream;) {
        const auto c = static_cast<unsigned char>(input[pos++]);
        if (c >= 0xF0) {
            const char fill = pos < input.size() ? input[pos++] : 'x';
            if (stripped.size() + chunk.size() < kMaxStream)
                chunk.append(static_cast<std::size_t>(c - 0xEF) * 4096 + 1, fill);
            if (pos < input.size())
                continue;
        } else {
            chunk.append(input.substr(pos, c));
            pos += std::min<std::size_t>(c, input.size() - pos);
        }
        std::copy_if(chunk.begin(), chunk.end(), std::back_inserter(stripped),
                     [](char b) { return b != '\0'; });

        framer.feed(chunk, [&](std::string_view line) {
            require(!line.empty() && line.back() == '\n');
            require(std::count(line.begin(), line.end(), '\n') == 1);
            require(line.find('\0') == std::string_view::npos);
            require(std::string_view(stripped).substr(at, line.size()) == line);
            at += line.size();
        });

        const std::uint64_t discarded = framer.discardedBytes() - discardedBefore;
        if (discarded > 0) {
            // One unfinished line over the cap, counted once, never holding a line end.
            require(framer.overflows() == overflowsBefore + 1);
            require(discarded > tolv::LineFramer::kMaxPending);
            require(at + discarded <= stripped.size());
            require(std::string_view(stripped).substr(at, discarded).find('\n') ==
                    std::string_view::npos);
            at += discarded;
        } else {
            require(framer.overflows() == overflowsBefore);
        }
        discardedBefore = framer.discardedBytes();
        overflowsBefore = framer.overflows();

        require(framer.pending().size() <= tolv::LineFramer::kMaxPending);
        require(framer.pending().find('\n') == std::string::npos);
        require(stripped.size() - at == framer.pending().size());
        chunk.clear();
    }
    require(std::string_view(stripped).substr(at) == framer.pending());
    return 0;
}
