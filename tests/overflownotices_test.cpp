// Reports of a device that sends without line ends, driven by a real framer and a made-up
// clock.
#include "serial/overflownotices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolv::LineFramer;
using tolv::OverflowNotices;
using namespace std::chrono_literals;

constexpr std::size_t kCap = LineFramer::kMaxPending;

class OverflowNoticesTest : public ::testing::Test {
  protected:
    // One read of `bytes` at `at` after the start.
    void read(const std::string& bytes, std::chrono::milliseconds at) {
        framer_.feed(
            bytes, [](std::string_view) {},
            [&](const LineFramer::Discard& d) { notices_.discarded(d, start_ + at, log()); });
    }
    // `n` reads that each overflow the cap, 2 ms apart from `from` on: a device streaming at
    // full pty speed.
    void flood(int n, std::chrono::milliseconds from) {
        for (int i = 0; i < n; ++i)
            read(std::string(kCap + 1, 'x'), from + i * 2ms);
    }
    OverflowNotices::Log log() {
        return [this](const std::string& text) { log_.push_back(text); };
    }

    const std::string discard_ = OverflowNotices::discardText();
    LineFramer framer_;
    OverflowNotices notices_;
    OverflowNotices::Clock::time_point start_ = OverflowNotices::Clock::now();
    std::vector<std::string> log_;
};

TEST_F(OverflowNoticesTest, TheTextsThemselves) {
    EXPECT_EQ(discard_, "Error: more than 65536 bytes without line end received, discarded");
    EXPECT_EQ(OverflowNotices::totalText(42), "Error: 42 bytes without line end discarded in all");
}

TEST_F(OverflowNoticesTest, AFloodIsReportedAtOnceThenOnceASecondThenItsTotal) {
    flood(1, 0ms);
    EXPECT_EQ(log_, std::vector<std::string>{discard_});  // the first discard at once
    flood(499, 2ms);                                      // the rest of the first second
    EXPECT_EQ(log_.size(), 1u);
    flood(1500, 1000ms);  // three more seconds: one entry for each
    EXPECT_EQ(log_, std::vector<std::string>(4, discard_));

    read("tail\n", 5000ms);  // the line end ends the stretch; its tail is discarded with it
    ASSERT_EQ(log_.size(), 5u);
    EXPECT_EQ(log_.back(), OverflowNotices::totalText(2000 * (kCap + 1) + 4));
    EXPECT_EQ(framer_.discardedBytes(), 2000 * (kCap + 1) + 4);

    // Lines, and reads without a discard, say nothing more.
    read("a line\n", 5001ms);
    read(std::string(100, 'y'), 9000ms);
    EXPECT_EQ(log_.size(), 5u);

    // The next stretch is a new one: reported at once, though less than a second has passed.
    flood(1, 9001ms);
    EXPECT_EQ(log_.size(), 6u);
    EXPECT_EQ(log_.back(), discard_);
}

TEST_F(OverflowNoticesTest, ALineEndInTheSameReadAsANewFloodEndsTheOldStretchFirst) {
    flood(1, 0ms);
    // The line end closes the first stretch; what follows it overflows again at once.
    read("x\n" + std::string(kCap + 1, 'z'), 10ms);
    EXPECT_EQ(log_,
              (std::vector<std::string>{discard_, OverflowNotices::totalText(kCap + 2), discard_}));
    read("\n", 20ms);
    EXPECT_EQ(log_.back(), OverflowNotices::totalText(kCap + 1));
}

TEST_F(OverflowNoticesTest, AClosedPortEndsTheStretchWithItsTotal) {
    notices_.portClosed(log());  // nothing going on: nothing to say
    EXPECT_TRUE(log_.empty());
    flood(3, 0ms);
    framer_.clear();
    notices_.portClosed(log());
    notices_.portClosed(log());
    EXPECT_EQ(log_,
              (std::vector<std::string>{discard_, OverflowNotices::totalText(3 * (kCap + 1))}));
}

TEST_F(OverflowNoticesTest, AnOverlongLineThatArrivesWholeIsOneStretch) {
    read(std::string(3 * kCap, 'x') + "\nok\n", 0ms);
    EXPECT_EQ(log_, (std::vector<std::string>{discard_, OverflowNotices::totalText(3 * kCap)}));
}

TEST_F(OverflowNoticesTest, AGapInTheFloodDoesNotEndTheStretch) {
    flood(1, 0ms);
    flood(1, 300ms);   // still within the first second
    flood(1, 5000ms);  // quiet for a while, then more: one entry, no new stretch
    read("\n", 5100ms);
    EXPECT_EQ(log_, (std::vector<std::string>{discard_, discard_,
                                              OverflowNotices::totalText(3 * (kCap + 1))}));
}

}  // namespace
