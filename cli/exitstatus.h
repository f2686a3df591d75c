// The runner's exit status: how a run's verdict, its port and its output files add up to the
// one number a script sees.
#pragma once

#include "report/output.h"
#include "session/verdict.h"

namespace tolv::cli {

// By the session's verdict and how the run ended: kExitPort when the port was lost, else
// kExitFault for a run that failed, else kExitOutput when an output file failed, else kExitPass.
int exitStatus(const Verdict& verdict, const RunEnd& end = {});

}  // namespace tolv::cli
