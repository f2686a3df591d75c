/*
 * Words a Windows error code by passing it to winErrorText().
 */
#include "settings/wintext_win.h"
#include "ui/core/errortext.h"

namespace tolv {

std::string systemErrorText(int code) {
    return winErrorText(static_cast<unsigned long>(code));
}

}  // namespace tolv
