/*
 * Counts reply times in histogram buckets and reads quantiles back from the counts. bucketOf turns
 * a time into a bucket, and bucketLow and bucketUnits turn the bucket back into its start and
 * width, so the three must change together.
 */
#include "poll/replytimes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace tolv {

std::size_t ReplyTimeHistogram::bucketOf(std::int64_t units) {
    units = std::clamp<std::int64_t>(units, 0, (std::int64_t{1} << kTopBits) - 1);
    if (units < 2 * kSub)
        return static_cast<std::size_t>(units);
    // The shift leaves the top 8 bits of `units`. For 300 units (30 ms) it is 1: 300 >> 1 = 150,
    // so the bucket is 2 * 128 + 22 = 278, which bucketLow turns back into 150 << 1 = 300.
    const auto shift =
        static_cast<int>(std::bit_width(static_cast<std::uint64_t>(units))) - (kSubBits + 1);
    return static_cast<std::size_t>((shift + 1) * kSub + ((units >> shift) - kSub));
}

std::int64_t ReplyTimeHistogram::bucketLow(std::size_t bucket) {
    const auto b = static_cast<std::int64_t>(bucket);
    if (b < 2 * kSub)
        return b;
    const std::int64_t shift = b / kSub - 1;
    return (b % kSub + kSub) << shift;
}

std::int64_t ReplyTimeHistogram::bucketUnits(std::size_t bucket) {
    const auto b = static_cast<std::int64_t>(bucket);
    return b < 2 * kSub ? 1 : std::int64_t{1} << (b / kSub - 1);
}

ReplyTime ReplyTimeHistogram::bucketWidth(ReplyTime time) {
    return kUnit * bucketUnits(bucketOf(time.count() / kUnit.count()));
}

void ReplyTimeHistogram::add(ReplyTime time) {
    time = std::max(time, ReplyTime{0});
    ++buckets_[bucketOf(time.count() / kUnit.count())];
    // The first time replaces the initial zero, which would otherwise stay the minimum.
    min_ = count_ == 0 ? time : std::min(min_, time);
    max_ = count_ == 0 ? time : std::max(max_, time);
    ++count_;
}

ReplyTime ReplyTimeHistogram::quantile(double q) const {
    if (count_ == 0)
        return ReplyTime{0};
    // With 50 times, q = 0.95 gives 47.5, rounded up to rank 48.
    const auto rank = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(q * static_cast<double>(count_))), 1, count_);
    // The first and the last rank are the least and the greatest time, kept exactly.
    if (rank == 1)
        return min_;
    if (rank == count_)
        return max_;
    std::int64_t seen = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        seen += buckets_[b];
        if (seen >= rank) {
            // The middle of the bucket: never more than half its width from any time in it.
            const ReplyTime middle = kUnit * bucketLow(b) + kUnit * bucketUnits(b) / 2;
            // The middle may lie outside the times added: a bucket from 30.0 to 30.2 ms gives 30.1
            // even if the greatest time was 30.0.
            return std::clamp(middle, min_, max_);
        }
    }
    return max_;
}

ReplyTimeStats ReplyTimeHistogram::stats() const {
    ReplyTimeStats s;
    s.count = count_;
    if (count_ == 0)
        return s;
    s.min = min_;
    s.median = quantile(0.5);
    s.p95 = quantile(0.95);
    s.p99 = quantile(0.99);
    s.max = max_;
    return s;
}

std::string millisecondsText(ReplyTime time) {
    char text[32];
    const double ms = static_cast<double>(time.count()) / 1000.0;
    const auto end = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 1);
    return {text, end.ptr};
}

}  // namespace tolv
