#include "ui/runview.h"

#include <algorithm>

namespace tolv {

StatusBar::Mark runMark(const Verdict& verdict, bool running,
                        const std::optional<RunSummary::WallTime>& started) {
    if (!started)
        return StatusBar::Mark::None;
    if (verdict.pass)
        return StatusBar::Mark::Pass;
    // A run under way may still complete its first cycle: that alone is not yet a failure.
    const auto failed = verdict.failed();
    const bool onlyPending = running && std::all_of(failed.begin(), failed.end(), [](auto* c) {
                                 return c->kind == Criterion::Kind::CompleteCycle;
                             });
    return onlyPending ? StatusBar::Mark::None : StatusBar::Mark::Fail;
}

}  // namespace tolv
