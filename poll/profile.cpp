#include "poll/profile.h"

namespace tolv {

char LineSettings::parityLetter() const {
    switch (parity) {
        case Parity::Even:
            return 'E';
        case Parity::Odd:
            return 'O';
        case Parity::None:
            break;
    }
    return 'N';
}

const DeviceProfile& builtinProfile() {
    static const DeviceProfile profile = [] {
        DeviceProfile p;
        p.name = "Built-in";
        p.steps = {
            {CMD1, ExpectedReply(REPLY1)},
            {CMD2, ExpectedReply(REPLY2)},
            {CMD3, ExpectedReply(REPLY3)},
        };
        return p;
    }();
    return profile;
}

}  // namespace tolv
