#include "session/replydetail.h"

#include <algorithm>

namespace tolv {

namespace {

// Where the received bytes start in the entry (up to 16 bits) above the step (8 bits).
constexpr int kStepBits = 8;
constexpr std::uint32_t kStepMask = 0xFF;

std::optional<std::uint32_t> replyDetail(std::string_view bytes, const WrongReply& reply) {
    const std::size_t receivedAt = bytes.size() - std::min(bytes.size(), reply.received.size());
    if (receivedAt > UINT16_MAX || reply.step < 1 || reply.step > 3)
        return std::nullopt;
    return static_cast<std::uint32_t>(receivedAt) << kStepBits |
           static_cast<std::uint32_t>(reply.step);
}

}  // namespace

WrongReply replyOfDetail(const std::string& bytes, std::uint32_t detail) {
    const auto step = static_cast<int>(detail & kStepMask);
    const std::size_t receivedAt = detail >> kStepBits;
    WrongReply reply;
    reply.step = step;
    reply.expected = expectedReply(step);
    reply.received = bytes.substr(std::min(receivedAt, bytes.size()));
    return reply;
}

void addWrongReply(EventLog& log, std::string_view bytes, const WrongReply& reply,
                   std::optional<WallTime> at) {
    if (const std::optional<std::uint32_t> detail = replyDetail(bytes, reply)) {
        log.add(bytes, *detail, at);
    } else {
        log.add(bytes, at);
    }
}

std::optional<WrongReply> entryReply(const EventLog& log, std::size_t entry) {
    const std::optional<std::uint32_t> detail = log.detail(entry);
    if (!detail)
        return std::nullopt;
    return replyOfDetail(log.store().entry(entry), *detail);
}

}  // namespace tolv
