/*
 * Passes the code to winErrorText() as the unsigned type Windows uses.
 */
#include "platform/errortext.h"
#include "platform/wintext_win.h"

namespace tolv {

std::string systemErrorText(int code) {
    return winErrorText(static_cast<unsigned long>(code));
}

}  // namespace tolv
