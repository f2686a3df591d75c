/*
 * Renders a RunSummary as aligned text and as a JSON object, and folds such text into a single
 * line. summaryText() and summaryJson() each join their pieces in one expression, with shared
 * helpers for times, per-step counters and outages; the two lists are separate, so a counter added
 * to one does not show up in the other. Pieces that depend on the run bring their own line end or
 * leading comma and are empty when there is nothing to tell. summaryLine() relies on the "name:
 * value" form of the rows, not on which rows there are.
 */
#include "session/runsummary.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/latin1.h"

namespace tolv {

namespace {

std::string textTime(const std::optional<RunSummary::WallTime>& time, const char* unset) {
    return time ? localTimeText(*time) : unset;
}

// The quotes are added here, not by the caller, so that an unset time becomes a bare null and not
// a string.
std::string jsonTime(const std::optional<RunSummary::WallTime>& time) {
    return time ? "\"" + isoTime(wallDateTime(*time)) + "\"" : "null";
}

// Counters 1, 1, 0 give "2 (step 1: 1, step 2: 1, step 3: 0)" as text and "[1,1,0]" as JSON, which
// leaves the total out. Without steps the results are "0 ()" and "[]".
std::string steps(const std::vector<std::int64_t>& perStep, bool json) {
    std::string list;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < perStep.size(); ++i) {
        if (i > 0)
            list += json ? "," : ", ";
        if (!json)
            list += "step " + std::to_string(i + 1) + ": ";
        list += std::to_string(perStep[i]);
        total += perStep[i];
    }
    if (json)
        return "[" + list + "]";
    return std::to_string(total) + " (" + list + ")";
}

// Converted before the division to keep the fraction: 12500 ms is 12.5 s, where whole numbers
// would give 12.
double msSeconds(std::chrono::milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000.0;
}

std::string replyTimesText(const ReplyTimeStats& r) {
    if (r.count == 0)
        return "none";
    const auto ms = [](ReplyTime t) { return millisecondsText(t) + " ms"; };
    return std::to_string(r.count) + " replies, min " + ms(r.min) + ", median " + ms(r.median) +
           ", p95 " + ms(r.p95) + ", p99 " + ms(r.p99) + ", max " + ms(r.max);
}

std::string replyTimesJson(const std::vector<ReplyTimeStats>& perStep) {
    std::string json = "[";
    for (const ReplyTimeStats& r : perStep) {
        // Anything longer than the opening bracket means an object is already there.
        if (json.size() > 1)
            json += ',';
        // A step without replies keeps its object, with a count of 0 and null times, so that the
        // place in the array still tells the step.
        const auto ms = [&r](ReplyTime t) { return r.count == 0 ? "null" : millisecondsText(t); };
        json += "{\"count\":" + std::to_string(r.count) + ",\"min\":" + ms(r.min) +
                ",\"median\":" + ms(r.median) + ",\"p95\":" + ms(r.p95) + ",\"p99\":" + ms(r.p99) +
                ",\"max\":" + ms(r.max) + "}";
    }
    return json + "]";
}

}  // namespace

QDateTime wallDateTime(RunSummary::WallTime time) {
    // The system clock may tick finer than a millisecond; the cast drops the rest, which QDateTime
    // cannot hold.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

std::string localTimeText(RunSummary::WallTime time) {
    return latin1(wallDateTime(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

std::string summaryLine(std::string_view text) {
    std::string line = "Run summary:";
    const char* separator = " ";
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view row = text.substr(start, end - start);
        const std::size_t colon = row.find(':');
        // In "cycles:        7 (2 right)" the colon is at 6 and the value at 15, giving "cycles: 7
        // (2 right)". Only the first colon divides, so those of a clock time stay in the value.
        // Without a colon, npos + 1 wraps to 0 and the whole row is taken as the value.
        const std::size_t value = row.find_first_not_of(' ', colon + 1);
        line += separator;
        line += row.substr(0, colon + 1);
        line += ' ';
        // A row with nothing after its colon makes `value` npos, on which substr() would throw;
        // the row's size gives an empty value instead.
        line += row.substr(std::min(value, row.size()));
        separator = "; ";
        start = end + 1;
    }
    return line;
}

// Always with a decimal point: Qt puts the process in the user's locale, whose printf may
// write a comma, and JSON would not take that.
std::string secondsText(double seconds) {
    char text[32];
    // to_chars() writes no terminating zero, so the string is bounded by end.ptr. A 64-bit count
    // of milliseconds has at most 16 digits before the point once divided by 1000, well within the
    // buffer.
    const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    return {text, end.ptr};
}

std::string clockText(double seconds) {
    // 3725.5 becomes 3725: 1 hour, 62 % 60 = 2 minutes, 5 seconds, so "1:02:05". Hours are not
    // wrapped into days: 90000 s is "25:00:00". As this rounds down and secondsText() rounds to
    // the nearest tenth, 59.96 s shows as "60.0" there and "0:00:59" here.
    const auto whole = static_cast<long long>(std::floor(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

// Qt writes a local time in ISO form without its offset. Converting it to the offset it already
// has keeps the clock reading and makes Qt add the suffix, such as "+01:00".
std::string isoTime(const QDateTime& time) {
    // With the offset, so times from either side of a clock change stay in order.
    return latin1(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

// Bare of label and line end, so that it can also stand outside the summary; outageText() adds
// both.
std::string outageDetail(const RunTally& tally) {
    const RunTally& t = tally;
    if (t.outages == 0)
        return "none";
    return std::to_string(t.outages) + " (" + secondsText(msSeconds(t.outageTime)) +
           " s in all, longest " + secondsText(msSeconds(t.longestOutage)) + " s, " +
           std::to_string(t.outageTimeOuts) + " time-outs meanwhile" +
           (t.endedAway ? ", the port still away at the end" : "") + ")";
}

namespace {

// The outage line of the text and the "outages" member of the JSON (with its leading comma);
// empty for a run that kept its port.
std::string outageText(const RunTally& t) {
    if (t.outages == 0)
        return {};
    return "outages:       " + outageDetail(t) + "\n";
}

// The line-error line of the text and member of the JSON; empty for a clean line, as the
// outages are for a kept port.
std::string lineErrorText(const RunTally& t) {
    if (t.lineErrors == 0)
        return {};
    return "line errors:   " + std::to_string(t.lineErrors) +
           " (parity, framing or overrun errors and breaks the port reported)\n";
}

std::string lineErrorJson(const RunTally& t) {
    return t.lineErrors == 0 ? std::string() : ",\"line_errors\":" + std::to_string(t.lineErrors);
}

// The seconds go through the same two helpers as in outageDetail(), so the JSON and the text show
// the same rounded figures.
std::string outageJson(const RunTally& t) {
    if (t.outages == 0)
        return {};
    return ",\"outages\":{\"count\":" + std::to_string(t.outages) +
           ",\"total_s\":" + secondsText(msSeconds(t.outageTime)) +
           ",\"longest_s\":" + secondsText(msSeconds(t.longestOutage)) +
           ",\"time_outs\":" + std::to_string(t.outageTimeOuts) +
           ",\"away_at_end\":" + (t.endedAway ? "true" : "false") + "}";
}

// "reply step 1:  ..." a line per step, the values in the summary's column.
std::string replyTimeLines(const std::vector<ReplyTimeStats>& perStep) {
    std::string text;
    for (std::size_t i = 0; i < perStep.size(); ++i) {
        std::string label = "reply step " + std::to_string(i + 1) + ":";
        // Values start at column 15, as in the other rows: "reply step 1:" has 13 characters and
        // gets two spaces, "reply step 10:" gets one. From step 100 on the label outgrows the
        // column and still keeps one space.
        label.resize(std::max<std::size_t>(label.size() + 1, 15), ' ');
        text += label + replyTimesText(perStep[i]) + "\n";
    }
    return text;
}

}  // namespace

// The labels are padded by hand to 15 characters, the length of "right replies: ", so a longer
// label would break the column. Each row must end in a line end of its own, the optional ones
// included: summaryLine() would turn a blank row into an empty item.
std::string summaryText(const RunSummary& s) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    const RunTally& t = s.tally;
    return "started:       " + textTime(s.started, "-") + "\n" + "cycles:        " + n(t.cycles) +
           " (" + n(t.rightCycles) + " right)\n" + "requests:      " + n(t.requests) + "\n" +
           "written:       " + n(t.framesWritten) + "\n" + "replaced:      " + n(t.framesReplaced) +
           " (before they were written)\n" + "right replies: " + n(t.rightReplies) + "\n" +
           "wrong replies: " + steps(t.wrongReplies, false) + "\n" +
           "time-outs:     " + steps(t.timeOuts, false) + "\n" + outageText(t) + lineErrorText(t) +
           replyTimeLines(t.replyTimes) + "last error:    " + textTime(s.lastError, "none") + "\n" +
           "duration:      " + secondsText(s.seconds()) + " s (" + clockText(s.seconds()) + ")\n";
}

// The times are the only string values and hold nothing that needs escaping; free text added here
// would have to be escaped first.
std::string summaryJson(const RunSummary& s) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    const RunTally& t = s.tally;
    return "{\"started\":" + jsonTime(s.started) + ",\"cycles\":" + n(t.cycles) +
           ",\"right_cycles\":" + n(t.rightCycles) + ",\"requests\":" + n(t.requests) +
           ",\"frames_written\":" + n(t.framesWritten) +
           ",\"frames_replaced\":" + n(t.framesReplaced) +
           ",\"right_replies\":" + n(t.rightReplies) +
           ",\"wrong_replies\":" + steps(t.wrongReplies, true) +
           ",\"time_outs\":" + steps(t.timeOuts, true) + outageJson(t) + lineErrorJson(t) +
           ",\"reply_ms\":" + replyTimesJson(t.replyTimes) +
           ",\"last_error\":" + jsonTime(s.lastError) +
           ",\"duration_s\":" + secondsText(s.seconds()) + "}";
}

}  // namespace tolv
