// Fuzzes the PARMRK decoder with what the line discipline can deliver. The input describes the
// received characters, two bytes each: a kind and a value. Kind % 4: 0 or 1 a good character,
// 2 a character with a parity error (value 0: a break), 3 a read boundary. The stream is marked
// as the kernel would mark it, cut at the boundaries and decoded; every character must come back
// exactly once, in order, and the errors must be counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/parmrk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string marked;
    std::string expected;
    std::vector<std::size_t> cuts;
    std::uint64_t parityErrors = 0;
    std::uint64_t breaks = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char value = static_cast<char>(data[i + 1]);
        switch (data[i] % 4) {
            case 0:
            case 1:
                marked += value;
                if (value == '\xFF')
                    marked += '\xFF';
                expected += value;
                break;
            case 2:
                marked += std::string("\xFF\x00", 2);
                marked += value;
                expected += value;
                (value == '\0' ? breaks : parityErrors) += 1;
                break;
            default:
                cuts.push_back(marked.size());
        }
    }
    cuts.push_back(marked.size());

    tolv::ParmrkDecoder decoder;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.feed(std::string_view(marked).substr(from, cut - from), out);
        from = cut;
    }
    if (out != expected || decoder.pending() || decoder.parityErrors() != parityErrors ||
        decoder.breaks() != breaks || decoder.strayMarks() != 0) {
        std::abort();
    }
    return 0;
}
