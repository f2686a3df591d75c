#include "serial/lineframer.h"

#include <algorithm>

namespace tolv {

void LineFramer::append(std::string_view bytes) {
    RxBuffer.reserve(RxBuffer.size() + bytes.size());
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(RxBuffer),
                 [](char c) { return c != '\0'; });
}

LineFramer::Discard LineFramer::discard(std::size_t bytes, bool lineEnd) {
    const Discard d{bytes, !overlong_, lineEnd};
    if (d.lineStart)
        ++overflows_;
    discarded_ += bytes;
    overlong_ = !lineEnd;
    return d;
}

}  // namespace tolv
