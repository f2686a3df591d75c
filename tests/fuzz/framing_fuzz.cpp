// Feeds the line framer a byte stream cut into chunks as the input says, and checks that the
// outcome is the one of the same stream fed at once: the same lines, the same overlong lines
// discarded and counted, the same remainder. Every line handed over is well formed.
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
#include <vector>

#include "serial/lineframer.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Enough to cross the cap many times without making one input slow.
constexpr std::size_t kMaxStream = 256 * 1024;

struct Outcome {
    std::vector<std::string> lines;
    std::uint64_t eventBytes = 0;
    std::uint64_t lineStarts = 0;
};

void feed(tolv::LineFramer& framer, std::string_view bytes, Outcome& out) {
    framer.feed(
        bytes,
        [&](std::string_view line) {
            require(!line.empty() && line.back() == '\n');
            require(std::count(line.begin(), line.end(), '\n') == 1);
            require(line.find('\0') == std::string_view::npos);
            require(line.size() <= tolv::LineFramer::kMaxPending + 1);
            out.lines.emplace_back(line);
        },
        [&](const tolv::LineFramer::Discard& d) {
            out.eventBytes += d.bytes;
            out.lineStarts += d.lineStart ? 1 : 0;
        });
    require(framer.pending().size() <= tolv::LineFramer::kMaxPending);
    require(framer.pending().find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tolv::LineFramer paced;
    Outcome pacedOut;
    std::string whole;  // everything fed so far
    std::string chunk;

    for (std::size_t pos = 0; pos < input.size() && whole.size() < kMaxStream;) {
        const auto c = static_cast<unsigned char>(input[pos++]);
        if (c >= 0xF0) {
            const char fill = pos < input.size() ? input[pos++] : 'x';
            if (whole.size() + chunk.size() < kMaxStream)
                chunk.append(static_cast<std::size_t>(c - 0xEF) * 4096 + 1, fill);
            if (pos < input.size())
                continue;
        } else {
            chunk.append(input.substr(pos, c));
            pos += std::min<std::size_t>(c, input.size() - pos);
        }
        whole += chunk;
        feed(paced, chunk, pacedOut);
        chunk.clear();
    }

    tolv::LineFramer atOnce;
    Outcome atOnceOut;
    feed(atOnce, whole, atOnceOut);
    require(pacedOut.lines == atOnceOut.lines);
    require(paced.pending() == atOnce.pending());
    require(paced.overflows() == atOnce.overflows());
    require(paced.discardedBytes() == atOnce.discardedBytes());
    require(pacedOut.eventBytes == paced.discardedBytes());
    require(pacedOut.lineStarts == paced.overflows());
    return 0;
}
