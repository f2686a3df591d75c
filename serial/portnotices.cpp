/*
 * Turns the port's state after each pass into log lines, using two flags and the last seen
 * counters to log a lasting fault once.
 */
#include "serial/portnotices.h"

#include "platform/errortext.h"

namespace tolv {

std::string PortNotices::writeErrorText(int error) {
    return "Error: COM Port write failed: " + systemErrorText(error);
}

std::string PortNotices::requestKeptText() {
    return "The port's driver kept a cancelled request; if the port does not come back, unplug "
           "the adapter and plug it in again, or restart the computer";
}

void PortNotices::watch(const Seen& now, const Log& log) {
    // Errors are tested first: a pass with both new errors and new bytes keeps the run going.
    if (now.writeErrors != writeErrors_) {
        writeErrors_ = now.writeErrors;
        if (!writesFailing_) {
            writesFailing_ = true;
            log(writeErrorText(now.lastWriteError));
        }
    } else if (now.bytesWritten != bytesWritten_) {
        writesFailing_ = false;
    }
    bytesWritten_ = now.bytesWritten;
    if (!now.broken) {
        brokenReported_ = false;
    } else if (!brokenReported_) {
        brokenReported_ = true;
        log(kPortLostMessage);
        if (now.requestKept)
            log(requestKeptText());
    }
}

void PortNotices::portClosed() {
    // The counters stay, so errors already seen are not logged again after a reopen.
    writesFailing_ = false;
    brokenReported_ = false;
}

}  // namespace tolv
