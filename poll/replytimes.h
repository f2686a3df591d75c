// Reply times of one poll step over a run, in constant memory however long the run lasts: a
// log-linear histogram. Times are kept in units of 0.1 ms; below 25.6 ms every unit has a bucket
// of its own, above it each doubling of the time is split into 128 buckets, so a bucket is never
// wider than 0.1 ms or 1/128 of the times it holds. Times of 13.1 s and more share the last
// bucket. The least and the greatest time are kept exactly. Plain C++, no Qt.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolv {

using ReplyTime = std::chrono::microseconds;

// A step's reply times as shown: all zero while count is 0.
struct ReplyTimeStats {
    std::int64_t count = 0;
    ReplyTime min{0};
    ReplyTime median{0};
    ReplyTime p95{0};
    ReplyTime p99{0};
    ReplyTime max{0};

    bool operator==(const ReplyTimeStats&) const = default;
};

class ReplyTimeHistogram {
  public:
    static constexpr ReplyTime kUnit{100};

    // A negative time (clocks never run back, but a caller's stamps might) counts as 0.
    void add(ReplyTime time);
    std::int64_t count() const { return count_; }

    // The time at rank ceil(q * count) of the times added, sorted (nearest rank; q in (0, 1]);
    // within one bucket width of the exact value (bucketWidth) below 13.1 s, exact at the first
    // and the last rank, and never outside [min, max]. 0 while empty.
    ReplyTime quantile(double q) const;
    ReplyTimeStats stats() const;

    // The width of the bucket that holds `time`.
    static ReplyTime bucketWidth(ReplyTime time);

  private:
    static constexpr int kSubBits = 7;  // 128 buckets per doubling
    static constexpr std::int64_t kSub = std::int64_t{1} << kSubBits;
    static constexpr int kTopBits = 17;  // units below 2^17 (13.1 s) have buckets of their own
    static constexpr std::size_t kBuckets = (kTopBits - kSubBits + 1) * kSub;

    static std::size_t bucketOf(std::int64_t units);
    static std::int64_t bucketLow(std::size_t bucket);    // in units
    static std::int64_t bucketUnits(std::size_t bucket);  // its width, in units

    std::array<std::int64_t, kBuckets> buckets_{};
    std::int64_t count_ = 0;
    ReplyTime min_{0};
    ReplyTime max_{0};
};

// Milliseconds with one decimal and a point whatever the locale: "38.2".
std::string millisecondsText(ReplyTime time);

}  // namespace tolv
