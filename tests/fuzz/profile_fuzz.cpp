// Reads any bytes as a profile file. A text that reads must print to a file that reads back to
// the same profile and prints the same again; a text that does not must be refused with a line
// inside it. The byte notation alone must survive printing and reading, and every reply made
// from an expected one, its open bytes filled in any way, must match it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "poll/profile.h"
#include "poll/profiletext.h"
#include "poll/replymatch.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkFilled(const tolv::ExpectedReply& expected, const std::string& fill) {
    std::string reply = expected.bytes();
    for (std::size_t i = 0, f = 0; i < reply.size(); ++i) {
        if (expected.isAnyByte(i) && !fill.empty())
            reply[i] = fill[f++ % fill.size()];
    }
    require(tolv::replyMatches(expected, reply));
    require(!tolv::replyMatches(expected, reply + "x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string fill = provider.ConsumeRandomLengthString(8);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    const tolv::ProfileParse parsed = tolv::parseProfile(text, "fuzz.ini");
    if (parsed.profile) {
        const tolv::DeviceProfile& profile = *parsed.profile;
        require(!profile.steps.empty() && profile.steps.size() <= tolv::DeviceProfile::kMaxSteps);
        const std::string printed = tolv::printProfile(profile);
        const tolv::ProfileParse again = tolv::parseProfile(printed, "printed.ini");
        require(again.profile.has_value());
        require(*again.profile == profile);
        require(tolv::printProfile(*again.profile) == printed);
        for (const tolv::ProfileStep& step : profile.steps)
            checkFilled(step.reply, fill);
    } else {
        const auto lines = std::count(text.begin(), text.end(), '\n') +
                           std::count(text.begin(), text.end(), '\r') + 1;
        require(parsed.error.line >= 1 && parsed.error.line <= lines);
        require(!parsed.error.reason.empty());
    }

    std::string reason;
    if (const auto bytes = tolv::parseBytes(text, true, &reason)) {
        const std::string printed = tolv::printBytes(*bytes);
        require(tolv::parseBytes(printed, true, &reason) == bytes);
        checkFilled(*bytes, fill);
    } else {
        require(!reason.empty());
    }
    return 0;
}
