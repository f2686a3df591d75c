#include <cstdint>

#include "platform/processstart.h"

namespace tolv {

// Windows keeps the standard handles apart from the ones files get, and has no file-size signal.
void prepareProcess() {}

std::size_t filesLeftToOpen() {
    return SIZE_MAX;
}

}  // namespace tolv
