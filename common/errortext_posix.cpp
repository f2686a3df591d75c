/*
 * Turns a system error number into its message through the standard library's generic category.
 */
#include <system_error>

#include "common/errortext.h"

namespace tolv {

std::string systemErrorText(int code) {
    return std::generic_category().message(code);
}

}  // namespace tolv
