/*
 * Looks the errno value up in the C++ library's generic category.
 */
#include <system_error>

#include "platform/errortext.h"

namespace tolv {

std::string systemErrorText(int code) {
    return std::generic_category().message(code);
}

}  // namespace tolv
