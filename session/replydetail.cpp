#include "session/replydetail.h"

#include <algorithm>

namespace tolv {

namespace {

// The detail, from the lowest bit: the step (5 bits, up to 16), where the received bytes start
// in the entry (13 bits: the time and "Falsche Antwort N: " come before them), the reply time in
// tenths of a millisecond plus one (14 bits; 0: unknown).
constexpr int kStepBits = 5;
constexpr std::uint32_t kStepMask = 0x1F;
constexpr int kReceivedBits = 13;
constexpr std::uint32_t kReceivedMask = 0x1FFF;
constexpr int kTimeShift = kStepBits + kReceivedBits;
constexpr std::uint32_t kTimeMax = (std::uint32_t{1} << (32 - kTimeShift)) - 1;
constexpr std::int64_t kTenthUs = 100;

// A time too long for the detail (past 1.6 s, far beyond the poll period) is left unknown
// rather than shown wrong.
std::uint32_t timeField(const std::optional<ReplyTime>& time) {
    if (!time || time->count() < 0)
        return 0;
    const std::int64_t tenths = (time->count() + kTenthUs / 2) / kTenthUs;
    return tenths + 1 > kTimeMax ? 0 : static_cast<std::uint32_t>(tenths + 1);
}

std::optional<std::uint32_t> replyDetail(std::string_view bytes, const WrongReply& reply) {
    const std::size_t receivedAt = bytes.size() - std::min(bytes.size(), reply.received.size());
    if (receivedAt > kReceivedMask || reply.step < 1 ||
        reply.step > static_cast<std::int32_t>(DeviceProfile::kMaxSteps))
        return std::nullopt;
    return timeField(reply.replyTime) << kTimeShift |
           static_cast<std::uint32_t>(receivedAt) << kStepBits |
           static_cast<std::uint32_t>(reply.step);
}

}  // namespace

WrongReply replyOfDetail(const std::string& bytes, std::uint32_t detail,
                         const ProfilePtr& profile) {
    const auto step = static_cast<int>(detail & kStepMask);
    const std::size_t receivedAt = detail >> kStepBits & kReceivedMask;
    const std::uint32_t time = detail >> kTimeShift;
    std::optional<ReplyTime> replyTime;
    if (time != 0)
        replyTime = ReplyTime{(time - 1) * kTenthUs};
    return wrongReplyOf(profile, step, bytes.substr(std::min(receivedAt, bytes.size())), replyTime);
}

void addWrongReply(EventLog& log, std::string_view bytes, const WrongReply& reply,
                   std::optional<WallTime> at) {
    if (const std::optional<std::uint32_t> detail = replyDetail(bytes, reply)) {
        log.add(bytes, *detail, at);
    } else {
        log.add(bytes, at);
    }
}

std::optional<WrongReply> entryReply(const EventLog& log, std::size_t entry,
                                     const ProfilePtr& profile) {
    const std::optional<std::uint32_t> detail = log.detail(entry);
    if (!detail)
        return std::nullopt;
    return replyOfDetail(log.store().entry(entry), *detail, profile);
}

}  // namespace tolv
