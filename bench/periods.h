// The kRequest1 period as the simulated device sees it, for the benchmarks that time the beat.
#pragma once

#include <chrono>
#include <cmath>
#include <vector>

#include "tools/devsim/device.h"

namespace benchsupport {

// Deviations from 500 ms, in microseconds, of the periods between successive time points.
inline std::vector<double> periodDeviationsUs(const std::vector<devsim::Clock::time_point>& at) {
    using Micros = std::chrono::duration<double, std::micro>;
    std::vector<double> out;
    for (std::size_t i = 1; i < at.size(); ++i)
        out.push_back(std::abs(Micros(at[i] - at[i - 1]).count() - 500'000.0));
    return out;
}

// When the device read each kRequest1.
inline std::vector<devsim::Clock::time_point> cmd1Reads(const std::vector<devsim::Stamp>& stamps) {
    std::vector<devsim::Clock::time_point> out;
    for (const devsim::Stamp& s : stamps) {
        if (s.kind == devsim::Stamp::Kind::RequestRead && s.step == 1)
            out.push_back(s.at);
    }
    return out;
}

}  // namespace benchsupport
