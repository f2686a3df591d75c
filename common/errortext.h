// The text of an exception caught with catch (...), for the event log.
#pragma once

#include <exception>
#include <string>

namespace tolv {

inline std::string errorText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tolv
