#include "cli/exitstatus.h"

namespace tolv::cli {

int exitStatus(const RunTally& tally, const RunEnd& end, const VerdictLimits& limits) {
    if (end.portLost)
        return kExitPort;
    if (!judgeRun(tally, limits, end.outcome()).pass)
        return kExitFault;
    return end.logError.empty() && end.junitError.empty() && end.timelineError.empty() &&
                   end.reportError.empty()
               ? kExitPass
               : kExitOutput;
}

}  // namespace tolv::cli
