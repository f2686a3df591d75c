// What the log hears of a port's faults: sequences of the port's state after each pass.
#include "serial/portnotices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolv::kPortLostMessage;
using tolv::PortNotices;

// One pass as the worker sees it afterwards; `close` closes the port before the pass.
struct Pass {
    bool close = false;
    bool broken = false;
    bool requestKept = false;
    // A running total, not a flag: a new failure shows as a rise, as from 1 to 2, and a pass that
    // repeats the count brings no new fault.
    std::uint64_t writeErrors = 0;
    int lastWriteError = 0;
    // Also a running total. In the row where a write moves bytes it goes from 0 to 17 while
    // writeErrors stays at 1, and that ends the run, so the failure after it is logged again.
    std::uint64_t bytesWritten = 0;
};

constexpr int kError = 5;  // any error code
// Differs from kError so that the wanted text shows which failure was logged: in the row of failed
// writes the later ones carry this code, yet the text for kError is the one expected.
constexpr int kOther = 22;

TEST(PortNotices, FaultsAreReportedOncePerRun) {
    const std::string writeFailed = PortNotices::writeErrorText(kError);
    const std::string otherFailed = PortNotices::writeErrorText(kOther);
    const std::string kept = PortNotices::requestKeptText();
    const struct {
        const char* name;
        std::vector<Pass> passes;
        std::vector<std::string> want;
    } cases[] = {
        {"all well", {{}, {false, false, false, 0, 0, 17}, {false, false, false, 0, 0, 34}}, {}},
        {"a failed write",
         {{false, false, false, 0, 0, 17}, {false, false, false, 1, kError, 17}},
         {writeFailed}},
        {"failed writes in a row, with reads between them: one entry",
         {{false, false, false, 1, kError, 0},
          {false, false, false, 2, kOther, 0},
          {false, false, false, 2, kOther, 0},
          {false, false, false, 3, kOther, 0}},
         {writeFailed}},
        {"a write that moves bytes ends the run",
         {{false, false, false, 1, kError, 0},
          {false, false, false, 1, kError, 17},
          {false, false, false, 2, kOther, 17}},
         {writeFailed, otherFailed}},
        {"a close ends the run",
         {{false, false, false, 1, kError, 0}, {true, false, false, 2, kOther, 0}},
         {writeFailed, otherFailed}},
        {"a lost port, once",
         {{false, true, false, 0, 0, 0}, {false, true, false, 0, 0, 0}},
         {kPortLostMessage}},
        {"lost again after it worked",
         {{false, true}, {false, false}, {false, true}},
         {kPortLostMessage, kPortLostMessage}},
        {"lost to a request the driver kept: advice follows",
         {{false, true, true, 0, 0, 0}, {false, true, true, 0, 0, 0}},
         {kPortLostMessage, kept}},
        {"a failed write that loses the port",
         {{false, true, false, 1, kError, 0}},
         {writeFailed, kPortLostMessage}},
    };
    for (const auto& c : cases) {
        // Made anew for each case, because it remembers across passes what it has reported and
        // would carry one row's run into the next.
        PortNotices notices;
        std::vector<std::string> got;
        for (const Pass& p : c.passes) {
            // Told before the pass is watched, so an error seen in the same pass counts as the
            // first of a new run.
            if (p.close)
                notices.portClosed();
            // One pass may log nothing, one text or two: a failed write that loses the port gives
            // the write error first, then the loss.
            notices.watch(
                {p.broken, p.requestKept, p.writeErrors, p.lastWriteError, p.bytesWritten},
                [&](const std::string& text) { got.push_back(text); });
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(PortNotices, TheWriteErrorIsNamed) {
    const std::string text = PortNotices::writeErrorText(kError);
    // With a start position of 0, rfind can match at the front alone, so this is a test of the
    // prefix.
    EXPECT_EQ(text.rfind("Error: COM Port write failed: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Error: COM Port write failed: ").size()) << text;
}

}  // namespace
