// The run as the window shows it: the step and count panels, the pass or fail mark beside the
// count, the run view (the summary above the run's timeline) and the saved report. TfrmMain's
// run handlers are defined in runview.cpp.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "session/runsummary.h"
#include "session/verdict.h"
#include "ui/statusbar.h"

class QWidget;

namespace tolv {

// The mark for the session's verdict: nothing before the first run, nor while the run under way
// lacks only its first complete cycle; otherwise pass or fail as the verdict says, so the mark
// never disagrees with the summary's "verdict:" line.
StatusBar::Mark runMark(const Verdict& verdict, bool running,
                        const std::optional<RunSummary::WallTime>& started);

}  // namespace tolv
