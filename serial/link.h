// What the poll session's thread and the serial worker share: the port object and the
// pending-command slot. Both sides hold it by shared_ptr, so a worker that outlives the session's
// shut-down wait can never reach freed memory. A frame put into the slot wakes the worker through
// the port.
#pragma once

#include "common/txslot.h"
#include "serial/serialport.h"

namespace tolv {

struct SerialLink {
    SerialPort Ser;
    TxSlot Tx{[this] { Ser.wake(); }};
};

}  // namespace tolv
