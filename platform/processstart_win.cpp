#include "platform/processstart.h"

namespace tolv {

// Windows keeps the standard handles apart from the ones files get, and has no file-size signal.
void prepareProcess() {}

}  // namespace tolv
