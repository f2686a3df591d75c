/*
 * Builds the built-in profile once, on first use, and lends it out by reference or pointer, beside
 * a range-checked lookup of a step's reply.
 */
#include "poll/profile.h"

namespace tolv {

const DeviceProfile& builtinProfile() {
    static const DeviceProfile profile = [] {
        DeviceProfile p;
        p.name = "Built-in";
        p.steps = {
            {kRequest1, ExpectedReply(kReply1)},
            {kRequest2, ExpectedReply(kReply2)},
            {kRequest3, ExpectedReply(kReply3)},
        };
        return p;
    }();
    return profile;
}

ProfilePtr sharedBuiltinProfile() {
    // Aliases an empty pointer: non-null, but with no count and nothing to delete the static
    // object.
    return {std::shared_ptr<const DeviceProfile>{}, &builtinProfile()};
}

const ExpectedReply& stepReply(const DeviceProfile& profile, std::int32_t step) {
    static const ExpectedReply none;
    if (step < 1 || static_cast<std::size_t>(step) > profile.steps.size())
        return none;
    return profile.steps[static_cast<std::size_t>(step - 1)].reply;
}

}  // namespace tolv
