/*
 * Turns a finished run's tally into a pass or fail with reasons, and reads and writes the limits
 * it is judged by. judgeRun builds a list of criteria from the tally, the limits in effect and how
 * the run ended, then sets the pass flag from those not met. The text functions only format that
 * stored result and judge nothing again. limitBroken applies the same count limits without
 * building a verdict, so the two comparisons must stay in step.
 */
#include "session/verdict.h"

#include "session/runsummary.h"

#include <charconv>
#include <utility>

namespace tolv {

namespace {

// For display only: judgeRun compares the unrounded rate. One error in 999 cycles (0.1001...)
// breaks a limit of 0.1 yet prints as 0.10.
std::string rounded2(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return {text, end.ptr};
}

std::string count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// With only maxErrorRate set this is empty, so no wrong-reply criterion is added. With only
// maxTimeOuts set it is still 0: a limit on one kind does not relax the other.
std::optional<std::int64_t> VerdictLimits::wrongLimit() const {
    if (maxWrong || maxErrorRate)
        return maxWrong;
    return 0;
}

std::optional<std::int64_t> VerdictLimits::timeOutLimit() const {
    if (maxTimeOuts || maxErrorRate)
        return maxTimeOuts;
    return 0;
}

std::optional<double> errorRate(const RunTally& tally) {
    // Keeps the division below from a zero divisor; judgeRun treats the empty result as a rate
    // limit not met.
    if (tally.cycles <= 0)
        return std::nullopt;
    // 3 wrong replies and 2 time-outs in 200 cycles give 5 * 100 / 200 = 2.5.
    return static_cast<double>(tally.wrongTotal() + tally.timeOutTotal()) * 100.0 /
           static_cast<double>(tally.cycles);
}

bool limitBroken(const RunTally& tally, const VerdictLimits& limits) {
    const auto wrong = limits.wrongLimit();
    const auto timeOuts = limits.timeOutLimit();
    // The optionals are tested for presence, not value, so a limit of 0 counts and breaks at the
    // first error. The strict > is the exact opposite of the <= in judgeRun: reaching a limit is
    // still allowed.
    return (wrong && tally.wrongTotal() > *wrong) || (timeOuts && tally.timeOutTotal() > *timeOuts);
}

Verdict judgeRun(const RunTally& tally, const VerdictLimits& limits, const RunOutcome& outcome) {
    using Kind = Criterion::Kind;
    Verdict v;
    // The order of these push_back calls is the order in which text() and criteriaLine() list the
    // criteria.
    v.criteria.push_back({Kind::CompleteCycle, tally.rightCycles > 0, "complete_cycle",
                          "a complete cycle of right replies",
                          count(tally.rightCycles, "right cycle", "right cycles") + " of " +
                              std::to_string(tally.cycles)});
    v.criteria.push_back({Kind::RanToEnd, !outcome.cutShort, "ran_to_end",
                          "the run reached the end it was set to",
                          outcome.cutShort ? "stopped before its end" : "reached its end"});
    v.criteria.push_back(
        {Kind::PortKept, !outcome.portLost, "port", "the port stayed usable",
         outcome.portLost ? "the port could not be opened or was lost" : "the port stayed usable"});
    // A run at settings the port would not take tested another line than the one asked for.
    v.criteria.push_back({Kind::LineSettings, tally.linesRefused == 0, "line_settings",
                          "the port took the line settings",
                          tally.linesRefused == 0
                              ? "taken"
                              : "refused at " + count(tally.linesRefused, "open", "opens")});
    if (const auto limit = limits.wrongLimit()) {
        v.criteria.push_back({Kind::WrongReplies, tally.wrongTotal() <= *limit, "max_wrong",
                              "wrong replies: at most " + std::to_string(*limit),
                              count(tally.wrongTotal(), "wrong reply", "wrong replies")});
    }
    if (const auto limit = limits.timeOutLimit()) {
        std::string detail = count(tally.timeOutTotal(), "time-out", "time-outs");
        if (tally.outageTimeOuts > 0)
            detail += ", " + std::to_string(tally.outageTimeOuts) + " more during outages";
        v.criteria.push_back({Kind::TimeOuts, tally.timeOutTotal() <= *limit, "max_timeouts",
                              "time-outs: at most " + std::to_string(*limit), detail});
    }
    if (limits.maxErrorRate) {
        const auto rate = errorRate(tally);
        // Without a rate the && stops before reading it, so a run with no cycle fails this
        // criterion.
        v.criteria.push_back(
            {Kind::ErrorRate, rate && *rate <= *limits.maxErrorRate, "max_error_rate",
             "error rate: at most " + percentText(*limits.maxErrorRate) + " %",
             rate ? count(tally.wrongTotal() + tally.timeOutTotal(), "error", "errors") + " in " +
                        count(tally.cycles, "cycle", "cycles") + ": " + rounded2(*rate) + " %"
                  : "no cycle"});
    }
    const auto seconds = [](std::chrono::milliseconds ms) {
        return secondsText(static_cast<double>(ms.count()) / 1000.0) + " s";
    };
    const std::string outages = tally.outages == 0
                                    ? "no outage"
                                    : count(tally.outages, "outage", "outages") + ", the longest " +
                                          seconds(tally.longestOutage);
    // A limit of 0 is not the same as none: it compares the longest duration, while the else
    // branch compares the number of outages.
    if (limits.maxOutage) {
        v.criteria.push_back({Kind::Outage, tally.longestOutage <= *limits.maxOutage, "max_outage",
                              "outages: none longer than " + seconds(*limits.maxOutage), outages});
    } else {
        // Without a limit of its own, a port that went away failed the run however briefly.
        v.criteria.push_back(
            {Kind::Outage, tally.outages == 0, "max_outage", "outages: none", outages});
    }
    // Must follow the last push_back, since a criterion added later would not count towards the
    // pass.
    v.pass = v.failed().empty();
    return v;
}

// The pointers refer into criteria, so they hold only while this Verdict lives and its list is not
// changed.
std::vector<const Criterion*> Verdict::failed() const {
    std::vector<const Criterion*> out;
    for (const Criterion& c : criteria) {
        if (!c.met)
            out.push_back(&c);
    }
    return out;
}

std::string Verdict::text() const {
    if (pass)
        return "pass";
    std::string text = "fail: ";
    bool first = true;
    for (const Criterion* c : failed()) {
        // exchange returns the old value, so the first criterion gets no separator and later ones
        // do.
        if (!std::exchange(first, false))
            text += "; ";
        text += c->name + " (" + c->detail + ")";
    }
    return text;
}

std::string criteriaLine(const Verdict& verdict, const VerdictLimits& limits) {
    using Kind = Criterion::Kind;
    // The criteria every run is held to are not the user's to set: only the limits are named.
    std::string line = "criteria:      ";
    const char* separator = "";
    for (const Criterion& c : verdict.criteria) {
        // A new Kind that is not a user's limit must be added here, or its name is printed among
        // the limits.
        if (c.kind == Kind::CompleteCycle || c.kind == Kind::RanToEnd || c.kind == Kind::PortKept ||
            c.kind == Kind::LineSettings)
            continue;
        line += std::exchange(separator, ", ") + c.name;
    }
    if (limits.stopOnError)
        line += std::string(separator) + "stop on error";
    return line + "\n";
}

std::string verdictLine(const Verdict& verdict) {
    // Padded to 15 characters like the label in criteriaLine, so both texts start in the same
    // column.
    return "verdict:       " + verdict.text() + "\n";
}

std::optional<std::int64_t> parseLimitCount(std::string_view text) {
    std::int64_t value = 0;
    // from_chars would accept a minus sign, so "-0" and "-5" are turned away here.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops early at the x, and a number too large for 64 bits sets ec; both are refused.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parsePercent(std::string_view text) {
    const std::size_t point = text.find('.');
    // Without a point the position is npos and substr takes the whole text.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        // True for an empty part too, hence the separate checks for ".5" and "2." below. In
        // "1.2.3" the second point lands in the fraction and fails here.
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // The form is checked before converting because from_chars also takes "1e1", "-1" and "inf".
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()) ||
        fraction.size() > static_cast<std::size_t>(kPercentDecimals))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 100 itself is allowed; "100.001" has a valid form and is refused only here.
    if (ec != std::errc{} || end != text.data() + text.size() || value > 100.0)
        return std::nullopt;
    return value;
}

// Shortest form, always with a point for a fraction: Qt puts the process in the user's locale,
// whose printf may write a comma.
std::string percentText(double percent) {
    char text[32];
    // to_chars picks an exponent only where that is shorter, so 0.001 stays "0.001". A value such
    // as 0.00001 would become "1e-05", which parsePercent refuses, so raising kPercentDecimals
    // affects this too.
    const auto end = std::to_chars(text, text + sizeof text, percent);
    return {text, end.ptr};
}

}  // namespace tolv
