// A device profile: everything that makes a poll test fit one kind of device. How the line is
// set up, how often it is polled, how a reply ends, and the requests with the replies they
// expect. Plain data; profiletext.h reads and writes it as a file. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/linesettings.h"
#include "poll/frames.h"
#include "poll/replymatch.h"

namespace tolv {

// How the bytes that arrive are cut into replies.
struct ReplyEnd {
    enum class Kind {
        Byte,     // a reply ends with `byte`, which belongs to it
        Length,   // every reply is `length` bytes long
        Silence,  // a reply ends when the line stays quiet for `silenceMs`
    };
    Kind kind = Kind::Byte;
    char byte = '\n';
    std::int32_t length = 0;
    std::int32_t silenceMs = 0;

    bool operator==(const ReplyEnd&) const = default;
};

struct ProfileStep {
    Bytes request;
    ExpectedReply reply;

    bool operator==(const ProfileStep&) const = default;
};

struct DeviceProfile {
    static constexpr std::size_t kMaxSteps = 16;
    static constexpr std::int32_t kMinPeriodMs = 10;
    static constexpr std::int32_t kMaxPeriodMs = 3600000;  // an hour

    std::string name;
    LineSettings line;
    std::int32_t periodMs = 500;  // from one poll of step 1 to the next
    ReplyEnd replyEnd;
    std::vector<ProfileStep> steps;  // 1 to kMaxSteps

    bool operator==(const DeviceProfile&) const = default;
};

// The device the program was made for: kRequest1..kRequest3 and kReply1..kReply3 of frames.h, 9600
// baud, 8 data bits, even parity, 1 stop bit, no flow control, RTS and DTR raised, every 500 ms,
// replies ending with LF.
const DeviceProfile& builtinProfile();

// A profile shared by the run that polls with it and the records that outlive the run.
using ProfilePtr = std::shared_ptr<const DeviceProfile>;
// builtinProfile(), shared without an owner.
ProfilePtr sharedBuiltinProfile();
// The profile's expected reply of step 1..N; an empty one for any other step.
const ExpectedReply& stepReply(const DeviceProfile& profile, std::int32_t step);

}  // namespace tolv
