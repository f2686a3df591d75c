// The reply-time histogram against the exact quantiles of the same times, sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "poll/replytimes.h"

namespace {

using tolv::ReplyTime;
using tolv::ReplyTimeHistogram;

// The nearest-rank quantile: the rank is q times the count, rounded up and counted from 1. For 50
// times and q 0.25 that is 12.5, so rank 13 and index 12. The series must not be empty, and q must
// not exceed 1.
ReplyTime exactQuantile(std::vector<ReplyTime> sorted, double q) {
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

struct Series {
    const char* name;
    std::vector<ReplyTime> times;
};

std::vector<ReplyTime> spread(std::int64_t fromUs, std::int64_t stepUs, int n) {
    std::vector<ReplyTime> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(fromUs + stepUs * i);
    return out;
}

// The running value stays a double and only the stored copies are cut to whole microseconds, so
// the cuts do not add up. From 50 us with factor 1.005, 1500 steps reach about 88 ms, through
// buckets of several widths.
std::vector<ReplyTime> geometric(double fromUs, double factor, int n) {
    std::vector<ReplyTime> out;
    double t = fromUs;
    for (int i = 0; i < n; ++i, t *= factor)
        out.emplace_back(static_cast<std::int64_t>(t));
    return out;
}

TEST(ReplyTimeHistogram, QuantilesAreWithinABucketWidthOfTheExactOnes) {
    // With the five outliers there are 985 times. The 0.99 quantile has rank 976 and still lies in
    // the dense part, while 0.999 has rank 985 and is the 20 s outlier.
    std::vector<ReplyTime> withOutliers = spread(1200, 3, 980);
    for (std::int64_t us : {38'200, 45'000, 120'000, 480'000, 20'000'000})
        withOutliers.emplace_back(us);
    const Series series[] = {
        {"one", {ReplyTime{38'217}}},
        {"equal", std::vector<ReplyTime>(50, ReplyTime{1'234})},
        {"fine", spread(0, 7, 1000)},
        {"below one unit", spread(0, 1, 99)},
        {"across the linear end", spread(24'000, 13, 400)},
        {"geometric", geometric(50, 1.005, 1500)},
        {"with outliers", withOutliers},
        {"descending",
         [] {
             std::vector<ReplyTime> t = spread(100, 250, 600);
             std::reverse(t.begin(), t.end());
             return t;
         }()},
    };
    const double qs[] = {0.01, 0.25, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0};
    for (const Series& s : series) {
        ReplyTimeHistogram h;
        for (ReplyTime t : s.times)
            h.add(t);
        ASSERT_EQ(h.count(), static_cast<std::int64_t>(s.times.size())) << s.name;
        for (double q : qs) {
            const ReplyTime exact = exactQuantile(s.times, q);
            const ReplyTime got = h.quantile(q);
            // The histogram keeps buckets, not the times themselves, so a quantile may be off by
            // the width of the bucket that holds the exact one. The tolerance thus grows with the
            // time.
            const ReplyTime width = ReplyTimeHistogram::bucketWidth(exact);
            EXPECT_LE(std::abs((got - exact).count()), width.count())
                << s.name << " q " << q << ": " << got.count() << " us, exact " << exact.count();
        }
        const tolv::ReplyTimeStats st = h.stats();
        EXPECT_EQ(st.count, h.count()) << s.name;
        // Minimum and maximum have to be exact, not rounded to a bucket. Together with the order
        // checked below, this forces every quantile of the series "one" to be 38217 us itself.
        EXPECT_EQ(st.min, *std::min_element(s.times.begin(), s.times.end())) << s.name;
        EXPECT_EQ(st.max, *std::max_element(s.times.begin(), s.times.end())) << s.name;
        EXPECT_EQ(st.median, h.quantile(0.5)) << s.name;
        EXPECT_EQ(st.p95, h.quantile(0.95)) << s.name;
        EXPECT_EQ(st.p99, h.quantile(0.99)) << s.name;
        EXPECT_LE(st.min, st.median) << s.name;
        EXPECT_LE(st.median, st.p95) << s.name;
        EXPECT_LE(st.p95, st.p99) << s.name;
        EXPECT_LE(st.p99, st.max) << s.name;
    }
}

// The rows sit on both sides of the borders. From 25600 us on, the width doubles whenever the time
// does: 25600 / 128 is 200 and 51200 / 128 is 400. In between it stays, so 500000 us has the 3200
// us of the range starting at 409600.
TEST(ReplyTimeHistogram, BucketsAreATenthOfAMillisecondUpTo25msThenOneIn128) {
    const struct {
        std::int64_t us;
        std::int64_t widthUs;
    } cases[] = {
        {0, 100},      {99, 100},      {25'599, 100},    {25'600, 200},        {51'199, 200},
        {51'200, 400}, {102'400, 800}, {500'000, 3'200}, {13'000'000, 51'200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyTimeHistogram::bucketWidth(ReplyTime{c.us}).count(), c.widthUs) << c.us;
}

// An empty histogram answers with zeros instead of failing. A negative time is still counted, but
// as 0.
TEST(ReplyTimeHistogram, EmptyAndNegative) {
    ReplyTimeHistogram h;
    EXPECT_EQ(h.stats(), tolv::ReplyTimeStats{});
    EXPECT_EQ(h.quantile(0.5), ReplyTime{0});
    h.add(ReplyTime{-5});
    EXPECT_EQ(h.stats().count, 1);
    EXPECT_EQ(h.stats().max, ReplyTime{0});
}

TEST(ReplyTimeHistogram, MillisecondsTextHasOneDecimalAndAPoint) {
    // The last row shows rounding rather than cutting off, 1234.567 becoming 1234.6, and that
    // thousands are not separated.
    const struct {
        std::int64_t us;
        const char* text;
    } cases[] = {{0, "0.0"}, {38'200, "38.2"}, {38'249, "38.2"}, {1'234'567, "1234.6"}};
    for (const auto& c : cases)
        EXPECT_EQ(tolv::millisecondsText(ReplyTime{c.us}), c.text) << c.us;
}

}  // namespace
