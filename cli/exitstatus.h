// The runner's exit status: how a run's verdict, its port and its output files add up to the
// one number a script sees.
#pragma once

#include "poll/runtally.h"
#include "report/output.h"
#include "session/verdict.h"

namespace tolv::cli {

// By the verdict (judgeRun) over the tally, the limits and how the run ended: kExitPort when the
// port was lost, else kExitFault for a run that failed, else kExitOutput when an output file
// failed, else kExitPass.
int exitStatus(const RunTally& tally, const RunEnd& end = {}, const VerdictLimits& limits = {});

}  // namespace tolv::cli
