// Texts of errors for the event log. Plain C++, no Qt.
#pragma once

#include <exception>
#include <string>

namespace tolv {

// The text of an exception caught with catch (...).
inline std::string errorText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

// The system's own words for an error code, as Linux gives them: an errno on POSIX, a
// GetLastError() code on Windows (in English where the system has it), without a trailing line
// break or full stop.
std::string systemErrorText(int code);

}  // namespace tolv
