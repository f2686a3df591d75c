/*
 * Tests the run's end in order of precedence: a lost port hides a failed verdict, and both hide
 * output errors.
 */
#include "cli/exitstatus.h"

namespace tolv::cli {

int exitStatus(const Verdict& verdict, const RunEnd& end) {
    if (end.portLost)
        return kExitPort;
    if (!verdict.pass)
        return kExitFault;
    return end.logError.empty() && end.junitError.empty() && end.timelineError.empty() &&
                   end.reportError.empty()
               ? kExitPass
               : kExitOutput;
}

}  // namespace tolv::cli
