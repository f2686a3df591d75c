/*
 * Finds the step whose reply a received line matches, and explains as text where a wrong reply
 * departs from the expected one. wrongReplyOf fills in the expected bytes from the profile,
 * pattern() gives them their open positions back, and compareReply lists the positions that
 * differ. wrongReplyVerdict puts that list into one line, and describeWrongReply lays both replies
 * out in columns above it.
 */
#include "poll/replycheck.h"

#include <algorithm>

#include "common/escape.h"

namespace tolv {

const Bytes& expectedReply(std::int32_t step) {
    return stepReply(builtinProfile(), step).bytes();
}

// Steps are tried in order and the first match wins, so of two steps with the same reply the lower
// one is returned.
std::int32_t replyStepOf(const DeviceProfile& profile, std::string_view line) {
    for (std::size_t i = 0; i < profile.steps.size(); ++i) {
        if (replyMatches(profile.steps[i].reply, line))
            return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

std::int32_t replyStepOf(std::string_view line) {
    return replyStepOf(builtinProfile(), line);
}

ExpectedReply WrongReply::pattern() const {
    const ExpectedReply& reply = stepReply(device(), step);
    // `expected` holds NUL at an open position and cannot tell it from a fixed NUL; the profile's
    // reply can. It is used only while its bytes equal `expected`; otherwise every byte counts as
    // fixed.
    if (reply.bytes() == expected)
        return reply;
    return ExpectedReply(expected);
}

WrongReply wrongReplyOf(const ProfilePtr& profile, std::int32_t step, Bytes received,
                        std::optional<ReplyTime> replyTime) {
    WrongReply wrong{step, {}, std::move(received), replyTime, profile};
    // Looked up through device(), which needs the profile already stored: an unset one becomes the
    // built-in device.
    wrong.expected = stepReply(wrong.device(), step).bytes();
    return wrong;
}

ReplyComparison compareReply(const ExpectedReply& expected, std::string_view received) {
    ReplyComparison c;
    c.expectedLength = expected.size();
    c.receivedLength = received.size();
    const std::size_t longest = std::max(expected.size(), received.size());
    for (std::size_t i = 0; i < longest; ++i) {
        // The length tests come first and keep the indexing after them in range. Expected "ABC"
        // against received "AXCD" gives positions 1 and 3.
        if (i >= expected.size() || i >= received.size() ||
            (!expected.isAnyByte(i) && expected.byteAt(i) != received[i]))
            c.differences.push_back(i);
    }
    return c;
}

ReplyComparison compareReply(std::string_view expected, std::string_view received) {
    return compareReply(ExpectedReply(expected), received);
}

std::string wrongReplyVerdict(const WrongReply& reply) {
    const ReplyComparison c = reply.comparison();
    std::string text;
    if (const auto first = c.firstDifference()) {
        text = "first difference at byte " + std::to_string(*first) + " (0-based), " +
               std::to_string(c.differences.size()) + " differing";
    } else {
        text = "no difference";
    }
    if (!c.sameLength()) {
        text += c.receivedLength < c.expectedLength ? ", shorter" : ", longer";
        text += " by " +
                std::to_string(c.receivedLength < c.expectedLength
                                   ? c.expectedLength - c.receivedLength
                                   : c.receivedLength - c.expectedLength) +
                " bytes";
    }
    if (const std::int32_t other = reply.replyOfOtherStep())
        text += "; this is reply " + std::to_string(other);
    return text;
}

std::string replyAfterText(ReplyTime time) {
    return "reply after " + millisecondsText(time) + " ms";
}

std::string describeWrongReply(const WrongReply& reply) {
    const ExpectedReply expected = reply.pattern();
    const ReplyComparison c = compareReply(expected, reply.received);
    const std::size_t longest = std::max(c.expectedLength, c.receivedLength);
    const std::string_view labels[] = {"expected: ", "received: "};
    std::string rows[3] = {std::string(labels[0]), std::string(labels[1]),
                           std::string(labels[0].size(), ' ')};
    // Index of the next difference; the list ascends, so one pass over the columns uses it up.
    std::size_t d = 0;
    for (std::size_t i = 0; i < longest; ++i) {
        const std::string e = i >= c.expectedLength  ? ""
                              : expected.isAnyByte(i) ? "<?>"
                                                      : escapeControls(reply.expected.substr(i, 1));
        const std::string r =
            i < c.receivedLength ? escapeControls(reply.received.substr(i, 1)) : "";
        // A column is as wide as the longer notation: "<STX>" over "A" pads the "A" with four
        // blanks and gets five '^'.
        const std::size_t width = std::max(e.size(), r.size());
        const bool differs = d < c.differences.size() && c.differences[d] == i;
        if (differs)
            ++d;
        rows[0] += e + std::string(width - e.size(), ' ');
        rows[1] += r + std::string(width - r.size(), ' ');
        rows[2] += std::string(width, differs ? '^' : ' ');
    }
    std::string text;
    for (std::string& row : rows) {
        // In a row of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    text += "reply " + std::to_string(reply.step) + ": " + wrongReplyVerdict(reply) + "\n";
    return text;
}

}  // namespace tolv
