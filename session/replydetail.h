// Wrong replies in the event log. Beside a wrong reply's entry (`bytes`, which end with the
// received bytes) the log keeps only the step, where the received bytes start and the reply
// time to a tenth of a millisecond, as the entry's detail, whatever the reply's length; the
// bytes are read back from the store. A reply whose received bytes start more than 8 KiB into
// its entry is logged without a detail. The expected reply comes from the profile the entry was
// logged with; the log keeps none, so the caller names it (unset: the built-in device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/eventlog.h"
#include "poll/replycheck.h"

namespace tolv {

// `at` stamps the entry's line in the session file (unset: now).
void addWrongReply(EventLog& log, std::string_view bytes, const WrongReply& reply,
                   std::optional<WallTime> at = std::nullopt);
// The wrong reply of an entry whose bytes and detail are these.
WrongReply replyOfDetail(const std::string& bytes, std::uint32_t detail,
                         const ProfilePtr& profile = {});
// The wrong reply an entry (arrival index) was logged for; nullopt for other entries.
std::optional<WrongReply> entryReply(const EventLog& log, std::size_t entry,
                                     const ProfilePtr& profile = {});

}  // namespace tolv
