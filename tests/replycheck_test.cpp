/*
 * Checks how a received reply is compared with the expected one, how a reply belonging to another
 * step is recognised, and how the difference is described to the user. The comparison goes byte by
 * byte from the start, and positions that only one side has count as differences. A WrongReply
 * joins the step waited for with both byte strings, and the description is drawn from it. The last
 * test does the same with a profile of its own, whose expected reply has a byte that may take any
 * value.
 */
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "poll/frames.h"
#include "poll/replycheck.h"

namespace {

using tolv::Bytes;
using tolv::WrongReply;

// The differences are 0-based positions in ascending order. An otherStep of 0 means that the bytes
// received are no other step's reply.
struct Case {
    const char* name;
    Bytes expected;
    Bytes received;
    std::vector<std::size_t> differences;
    std::int32_t otherStep;  // replyOfOtherStep() when waiting for step 1
};

// kReply1 with byte `at` replaced.
Bytes changed(std::size_t at, char to) {
    Bytes b = tolv::kReply1;
    b[at] = to;
    return b;
}

// The built-in replies are 30 bytes long, positions 0 to 29. Cutting reply 1 to 27 bytes therefore
// gives 27, 28 and 29, and two bytes too many give 30 and 31.
const Case kCases[] = {
    {"equal", tolv::kReply1, tolv::kReply1, {}, 0},
    {"same length, one byte", tolv::kReply1, changed(20, '1'), {20}, 0},
    {"same length, control byte", tolv::kReply1, changed(0, '\x06'), {0}, 0},
    // The late reply of step 2 (or an early one of step 3) differs only in its step digit and
    // check character.
    {"reply 2 for reply 1", tolv::kReply1, tolv::kReply2, {15, 27}, 2},
    {"reply 3 for reply 1", tolv::kReply1, tolv::kReply3, {15, 27}, 3},
    {"shorter", tolv::kReply1, tolv::kReply1.substr(0, 27), {27, 28, 29}, 0},
    {"shorter with a difference", tolv::kReply1, "\x04X\r\n",
     [] {
         // Only the leading 0x04 agrees. The CR and LF received stand at 2 and 3 and are compared
         // with what is expected there, not with the reply's own ending; 4 to 29 are missing.
         std::vector<std::size_t> d{1, 2, 3};
         for (std::size_t i = 4; i < 30; ++i)
             d.push_back(i);
         return d;
     }(),
     0},
    {"longer", tolv::kReply1, tolv::kReply1 + "\r\n", {30, 31}, 0},
    {"empty", tolv::kReply1, "",
     [] {
         std::vector<std::size_t> d;
         for (std::size_t i = 0; i < 30; ++i)
             d.push_back(i);
         return d;
     }(),
     0},
};

TEST(ReplyCheck, ComparisonTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tolv::ReplyComparison r = tolv::compareReply(c.expected, c.received);
        EXPECT_EQ(r.differences, c.differences);
        EXPECT_EQ(r.equal(), c.differences.empty());
        EXPECT_EQ(r.sameLength(), c.expected.size() == c.received.size());
        EXPECT_EQ(r.expectedLength, c.expected.size());
        EXPECT_EQ(r.receivedLength, c.received.size());
        if (c.differences.empty()) {
            EXPECT_FALSE(r.firstDifference());
        } else {
            EXPECT_EQ(r.firstDifference(), c.differences.front());
        }
        const WrongReply w{1, c.expected, c.received};
        EXPECT_EQ(w.replyOfOtherStep(), c.otherStep);
    }
}

// Only a complete reply counts: reply 3 without its last byte belongs to no step, and neither does
// a request. Asking for the reply of a step outside 1 to 3 gives an empty one.
TEST(ReplyCheck, RecognisesTheReplyOfEveryStep) {
    EXPECT_EQ(tolv::replyStepOf(tolv::kReply1), 1);
    EXPECT_EQ(tolv::replyStepOf(tolv::kReply2), 2);
    EXPECT_EQ(tolv::replyStepOf(tolv::kReply3), 3);
    EXPECT_EQ(tolv::replyStepOf(tolv::kReply3.substr(0, 29)), 0);
    EXPECT_EQ(tolv::replyStepOf(tolv::kRequest1), 0);
    // The reply of the step waited for is no other step's reply.
    EXPECT_EQ((WrongReply{3, tolv::kReply3, tolv::kReply3}.replyOfOtherStep()), 0);
    EXPECT_EQ((WrongReply{3, tolv::kReply3, tolv::kReply2}.replyOfOtherStep()), 2);
    EXPECT_EQ(tolv::expectedReply(2), tolv::kReply2);
    EXPECT_EQ(tolv::expectedReply(0), "");
    EXPECT_EQ(tolv::expectedReply(4), "");
}

TEST(ReplyCheck, DescriptionAlignsEscapedBytesAndMarksEveryDifference) {
    // A late reply: step 1 received the reply of step 3.
    const WrongReply late{1, tolv::kReply1, tolv::kReply3};
    // The marks follow the columns printed, not the byte positions: <EOT> takes five columns, so
    // byte 15 stands 19 columns into the reply, after the ten of the label.
    EXPECT_EQ(tolv::describeWrongReply(late),
              "expected: <EOT>0119T1010200140<STX>=0000;<ETX>0445<CR><LF>\n"
              "received: <EOT>0119T1010200142<STX>=0000;<ETX>0447<CR><LF>\n"
              "                             ^                   ^\n"
              "reply 1: first difference at byte 15 (0-based), 2 differing; this is reply 3\n");

    // Escaped names of different widths stay in one column each, padded to the wider one;
    // bytes beyond the shorter side are marked.
    const WrongReply odd{2,
                         "A\x02"
                         "BC",
                         "A\x7f"
                         "B"};
    // <STX> and <DEL> are both five wide, hence five marks for byte 1; B agrees, and C has no
    // counterpart. The literals above are split because B and C are hex digits and would otherwise
    // be read as part of the \x escape.
    EXPECT_EQ(tolv::describeWrongReply(odd),
              "expected: A<STX>BC\n"
              "received: A<DEL>B\n"
              "           ^^^^^ ^\n"
              "reply 2: first difference at byte 1 (0-based), 2 differing, shorter by 1 bytes\n");
}

// The reply of step 1 is A, then any byte, then CR.
TEST(ReplyCheck, AnOpenByteNeverDiffersAndShowsAsItsNotation) {
    auto profile = std::make_shared<tolv::DeviceProfile>();
    tolv::ExpectedReply one("A");
    one.appendAnyByte();
    one.appendByte('\r');
    profile->steps = {{"q1\r", one}, {"q2\r", tolv::ExpectedReply("B7\r")}};

    // Against step 1, B differs from A, the 7 falls on the open byte and the CR agrees, which
    // leaves position 0 alone.
    const WrongReply late = tolv::wrongReplyOf(profile, 1, "B7\r");
    EXPECT_EQ(late.replyOfOtherStep(), 2);  // by the profile's replies, not the built-in's
    EXPECT_EQ(late.comparison().differences, (std::vector<std::size_t>{0}));

    const WrongReply longer = tolv::wrongReplyOf(profile, 1, "AZ\r\r");
    EXPECT_EQ(longer.comparison().differences, (std::vector<std::size_t>{3}));
    // The open byte is printed three wide, so the Z below it is padded by two blanks to keep the
    // CRs in line. Z itself gets no mark.
    EXPECT_EQ(tolv::describeWrongReply(longer),
              "expected: A<?><CR>\n"
              "received: AZ  <CR><CR>\n"
              "                  ^^^^\n"
              "reply 1: first difference at byte 3 (0-based), 1 differing, longer by 1 bytes\n");
}

}  // namespace
