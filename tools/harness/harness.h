// What the tests, benchmarks and tools share to drive the window: a scratch folder, serving the
// UI thread's events while waiting, and the figures a benchmark prints.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/harness/tempdir.h"

namespace harness {

// Runs the event loop for about ms milliseconds without spinning.
void serveFor(int ms);

// Serves events until cond() holds or timeoutMs pass; returns cond(). The bound only keeps a
// broken run from hanging.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// The same without ever sleeping, for timing a wait that should end at once.
bool spinUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// Nearest-rank percentile (p in 0..100) of the samples; NaN for none.
double percentile(std::vector<double> samples, double p);
inline double median(std::vector<double> samples) {
    return percentile(std::move(samples), 50);
}

// argv[1] if given, else the environment variable, else the fallback; non-positive values
// count as not given.
double numberArg(int argc, char** argv, const char* env, double fallback);

}  // namespace harness
