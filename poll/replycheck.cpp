#include "poll/replycheck.h"

#include <algorithm>

#include "common/escape.h"

namespace tolv {

const Bytes& expectedReply(std::int32_t step) {
    static const Bytes none;
    switch (step) {
        case 1:
            return REPLY1;
        case 2:
            return REPLY2;
        case 3:
            return REPLY3;
        default:
            return none;
    }
}

std::int32_t replyStepOf(std::string_view line) {
    for (std::int32_t step = 1; step <= 3; ++step) {
        if (line == expectedReply(step))
            return step;
    }
    return 0;
}

ReplyComparison compareReply(std::string_view expected, std::string_view received) {
    ReplyComparison c;
    c.expectedLength = expected.size();
    c.receivedLength = received.size();
    const std::size_t longest = std::max(expected.size(), received.size());
    for (std::size_t i = 0; i < longest; ++i) {
        if (i >= expected.size() || i >= received.size() || expected[i] != received[i])
            c.differences.push_back(i);
    }
    return c;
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
    const ReplyComparison c = reply.comparison();
    const std::size_t longest = std::max(c.expectedLength, c.receivedLength);
    const std::string_view labels[] = {"expected: ", "received: "};
    std::string rows[3] = {std::string(labels[0]), std::string(labels[1]),
                           std::string(labels[0].size(), ' ')};
    std::size_t d = 0;
    for (std::size_t i = 0; i < longest; ++i) {
        const std::string e =
            i < c.expectedLength ? escapeControls(reply.expected.substr(i, 1)) : "";
        const std::string r =
            i < c.receivedLength ? escapeControls(reply.received.substr(i, 1)) : "";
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
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    text += "reply " + std::to_string(reply.step) + ": " + wrongReplyVerdict(reply) + "\n";
    return text;
}

}  // namespace tolv
