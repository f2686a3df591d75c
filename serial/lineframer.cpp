#include "serial/lineframer.h"

#include <algorithm>

namespace tolv {

void LineFramer::append(std::string_view bytes) {
    RxBuffer.reserve(RxBuffer.size() + bytes.size());
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(RxBuffer),
                 [](char c) { return c != '\0'; });
}

}  // namespace tolv
