#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "serial/openerror.h"

namespace tolv {

OpenRefusal openRefusal(int err) {
    switch (static_cast<DWORD>(err)) {
        // A COM port is opened exclusively: one that another program has open is refused as
        // access denied (and by Wine as a sharing violation). There is no group to join.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenRefusal::Busy;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_INVALID_NAME:
            return OpenRefusal::NoDevice;
        // A device or file under the name that takes no serial settings.
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        // What Wine answers for such a device (NUL). The open asks a device for serial settings
        // only through a handle it has just been given, so here it means the same.
        case ERROR_INVALID_HANDLE:
            return OpenRefusal::NotSerial;
        // The driver waited in vain for the adapter (USB and Bluetooth ports, mostly).
        case ERROR_SEM_TIMEOUT:
            return OpenRefusal::NoAnswer;
        // The adapter or its driver has failed, often after it was unplugged while in use.
        case ERROR_GEN_FAILURE:
            return OpenRefusal::DeviceFault;
        default:
            return OpenRefusal::Other;
    }
}

std::string holderHint(std::string_view) {
    return {};
}

}  // namespace tolv
