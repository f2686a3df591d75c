// What a wrong reply was compared with, and where it differs: plain data for the log's detail
// view, the run summary and the command-line runner. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/frames.h"
#include "poll/profile.h"
#include "poll/replymatch.h"
#include "poll/replytimes.h"

namespace tolv {

// The reply step 1..3 of the built-in device waits for; an empty string for any other step.
const Bytes& expectedReply(std::int32_t step);

// The step (1..N) whose expected reply `line` matches; 0 for none. Without a profile: the
// built-in device's.
std::int32_t replyStepOf(const DeviceProfile& profile, std::string_view line);
std::int32_t replyStepOf(std::string_view line);

// Expected and received bytes laid side by side from their first byte. A position that only
// one of them reaches counts as differing, so a shorter or longer reply is marked where the
// other goes on.
struct ReplyComparison {
    std::size_t expectedLength = 0;
    std::size_t receivedLength = 0;
    std::vector<std::size_t> differences;  // every differing position, ascending

    bool equal() const { return differences.empty(); }
    bool sameLength() const { return expectedLength == receivedLength; }
    std::optional<std::size_t> firstDifference() const {
        if (differences.empty())
            return std::nullopt;
        return differences.front();
    }
};

ReplyComparison compareReply(std::string_view expected, std::string_view received);
// The same, where a position the expected reply leaves open differs from nothing but a missing
// byte.
ReplyComparison compareReply(const ExpectedReply& expected, std::string_view received);

// A reply that was logged as wrong, with what it was compared with.
struct WrongReply {
    std::int32_t step = 0;  // 1..N
    Bytes expected;         // NUL where the profile's reply takes any byte
    Bytes received;
    // From the last byte of the request written to the reply's line end; unset when unknown.
    std::optional<ReplyTime> replyTime{};
    // The profile the run polled with; unset: the built-in device.
    ProfilePtr profile{};

    const DeviceProfile& device() const { return profile ? *profile : builtinProfile(); }
    // The expected reply with its open positions.
    ExpectedReply pattern() const;
    ReplyComparison comparison() const { return compareReply(pattern(), received); }
    // The step whose reply this line is when it is not the one waited for (a late or early
    // reply); 0 when it is no reply of this test at all.
    std::int32_t replyOfOtherStep() const {
        const std::int32_t other = replyStepOf(device(), received);
        return other == step ? 0 : other;
    }
};

// The wrong reply `received` to step `step` of `profile`.
WrongReply wrongReplyOf(const ProfilePtr& profile, std::int32_t step, Bytes received,
                        std::optional<ReplyTime> replyTime = {});

// The comparison as copyable text, bytes escaped as escapeControls writes them (a byte the
// expected reply leaves open as "<?>") and aligned in columns, every differing column
// underlined with '^':
//   expected: <EOT>0119T1010200140<STX>...
//   received: <EOT>0119T1010200142<STX>...
//                                ^
// followed by a line that says where the first difference is and, for the reply of another
// step, "this is reply N". Line ends included.
std::string describeWrongReply(const WrongReply& reply);

// "reply after 38.2 ms", the line the details of a wrong reply add when its time is known.
std::string replyAfterText(ReplyTime time);

// The one-line explanation alone: "first difference at byte 15 (0-based); this is reply 3".
std::string wrongReplyVerdict(const WrongReply& reply);

}  // namespace tolv
