// What the poll session's thread and the serial worker share: the port object and the
// pending-command slot. Both sides hold it by shared_ptr, so a worker that outlives the session's
// shut-down wait can never reach freed memory. A frame put into the slot wakes the worker through
// the port, unless the worker is handing lines over: it serves the slot right after that, so the
// request a reply's handler queues goes out in the same pass, without a wake-up that would only
// cost the worker an empty pass.
#pragma once

#include <atomic>

#include "common/txslot.h"
#include "serial/serialport.h"

namespace tolv {

struct SerialLink {
    SerialPort port;
    // Set by the worker while it hands over the lines of a read; it serves the slot once it has
    // cleared it. A put that still sees it set was made before the clear, so under the slot's
    // lock before that serve: the frame is taken there.
    std::atomic<bool> handingOver{false};
    TxSlot slot{[this] {
        if (!handingOver.load())
            port.wake();
    }};
};

}  // namespace tolv
