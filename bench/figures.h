// How our own benchmarks print: one "name value unit" line per figure, and one
// "goal name value <=limit unit met|MISSED" line per goal, flushed at once so that a run cut
// short still shows what it measured.
#pragma once

#include <cstdio>
#include <string>

namespace benchsupport {

inline void print(const std::string& name, double value, const char* unit) {
    std::printf("%s %.1f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

inline bool goal(const std::string& name, double value, double limit, const char* unit) {
    const bool met = value <= limit;
    std::printf("goal %s %.3f <=%g %s %s\n", name.c_str(), value, limit, unit,
                met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

}  // namespace benchsupport
